// The control's narrow texts are in the system's ANSI code page, which here is UTF-8; the interface
// carries wide (UTF-16) strings.
#pragma once

#include <string>

namespace quillon {

// Bytes that are no valid UTF-8 become U+FFFD each, so nothing received is silently lost or merged.
std::u16string AnsiToWide(const std::string& text);
// A lone surrogate (which UTF-8 cannot hold) becomes '?', as the system's default character.
std::string WideToAnsi(const std::u16string& text);

// Removes blanks and control characters (every character up to U+0020) from both ends.
std::string TrimText(const std::string& text);

}  // namespace quillon

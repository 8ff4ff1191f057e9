// The bilingual message table of the control and the process-wide message language.
#pragma once

#include <cstdint>

namespace quillon {

// The rows, in table order.
enum class MessageRow : int {
  StoreSCPLoadFailed,
  StoreSCPStartFailed,
  FindSCULoadFailed,
  MoveSCULoadFailed,
  MoveSCUStartFailed,
  EchoSCULoadFailed,
  EchoSCUStartFailed,
  StoreSCULoadFailed,
  StoreSCUStartFailed,
};
constexpr int kMessageRowCount = 9;

// One row: message and caption in Chinese and English. The texts are UTF-8 (the code page of this
// system); every Chinese text stays encodable in GBK, the code page it was written for.
struct MessageTableRow {
  const char* messageZh;
  const char* messageEn;
  const char* captionZh;
  const char* captionEn;
};

// Message languages: 1 English, every other value Chinese.
constexpr int32_t kLanguageChinese = 0;
constexpr int32_t kLanguageEnglish = 1;

const MessageTableRow& MessageTable(MessageRow row);

// Shows the row in `language`: modal, error icon, one OK button, no owner window. Returns when the box
// is closed; its answer is not used.
void ShowTableMessage(MessageRow row, int32_t language);

}  // namespace quillon

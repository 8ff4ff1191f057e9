// Message boxes: one handler for the whole process (host and control share this runtime).
//
// Without a display nothing may wait for a click, so the default handler writes the caption and the text
// to standard error and answers OK at once. A GUI host installs a real dialog; tests install a recorder.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace win {

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

struct MessageBoxRequest {
  const void* owner = nullptr;  // owner window, null for none
  std::string text;             // UTF-8
  std::string caption;          // UTF-8
  unsigned style = MB_OK;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs `handler` (an empty one restores the default) and returns the one it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a box through the current handler on the calling thread and returns its answer once the box is
// closed. A handler with a modal loop of its own keeps processing the thread's messages meanwhile.
int MessageBox(const void* owner, const std::string& text, const std::string& caption, unsigned style);

// For tests: records every box shown while it lives, answers OK (after running `whileShown`, e.g. to
// pump messages the way a modal loop would), and puts the previous handler back when it goes.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(std::function<void(const MessageBoxRequest&)> whileShown = {});
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<MessageBoxRequest> Boxes() const;
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<MessageBoxRequest> boxes_;
  std::function<void(const MessageBoxRequest&)> whileShown_;
  MessageBoxHandler previous_;
};

}  // namespace win

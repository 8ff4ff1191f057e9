/*
 * Sends every message box of the process through one replaceable handler held in a slot that is
 * never destroyed. MessageBox copies the handler under the slot's mutex and calls the copy
 * unlocked; with no handler it prints the caption and the text on standard error and answers IDOK.
 * MessageBoxRecorder installs a handler that stores each request under its own mutex, runs its
 * callback and answers IDOK, and it puts back the handler it replaced when it is destroyed.
 */
#include "platform/win/messagebox.h"

#include <cstdio>

namespace win {

namespace {

int HeadlessBox(const MessageBoxRequest& box) {
  std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
  std::fflush(stderr);
  return IDOK;
}

// Never destroyed: a box may be shown from a static destructor of a host or control.
struct HandlerSlot {
  std::mutex mutex;
  MessageBoxHandler handler;
};

HandlerSlot& Slot() {
  static HandlerSlot* slot = new HandlerSlot;
  return *slot;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  HandlerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  MessageBoxHandler old = std::move(slot.handler);
  slot.handler = std::move(handler);
  return old;
}

int MessageBox(const void* owner, const std::string& text, const std::string& caption, unsigned style) {
  MessageBoxHandler handler;
  {
    HandlerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    handler = slot.handler;  // a copy: the handler runs unlocked and may replace itself
  }
  MessageBoxRequest box{owner, text, caption, style};
  return handler ? handler(box) : HeadlessBox(box);
}

MessageBoxRecorder::MessageBoxRecorder(std::function<void(const MessageBoxRequest&)> whileShown)
    : whileShown_(std::move(whileShown)) {
  // The handler captures this, so the recorder must live until its destructor reinstalls
  // previous_. Recorders destroyed in reverse order of creation leave the first handler in place.
  previous_ = SetMessageBoxHandler([this](const MessageBoxRequest& box) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(box);
    }
    if (whileShown_) whileShown_(box);
    return IDOK;
  });
}

MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxHandler(std::move(previous_)); }

std::vector<MessageBoxRequest> MessageBoxRecorder::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

size_t MessageBoxRecorder::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_.size();
}

void MessageBoxRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.clear();
}

}  // namespace win

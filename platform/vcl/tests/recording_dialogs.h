// Dialogs that a test reads instead of a person: each one shown becomes a line, "message: <text>",
// "box <caption>: <text>" or "error: <message>", and nothing appears on the screen.
#pragma once

#include <QStringList>

#include "platform/vcl/forms.h"

namespace vcl {

struct RecordingDialogs : IDialogs {
  QStringList shown;
  void ShowMessage(const QString& text) override { shown << "message: " + text; }
  void MessageBox(QWidget*, const QString& text, const QString& caption, MsgIcon) override {
    shown << "box " + caption + ": " + text;
  }
  void ShowException(const QString& message) override { shown << "error: " + message; }
  // What was shown since the last call.
  QStringList Take() {
    QStringList out;
    out.swap(shown);
    return out;
  }
};

}  // namespace vcl

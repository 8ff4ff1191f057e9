// Ties the platform's GUI-thread message loop (platform/win/messages.h) and its message boxes to Qt.
//
// The control's timers (its 500 ms pump of received files) and the tasks posted to the GUI thread run
// only while that thread processes platform messages. PlatformHost processes them from Qt's event
// loop whenever one is due, and shows the control's message boxes through the application's dialogs.
// The platform's own waits (the control's 500 ms start wait) process platform messages only, not Qt's
// input: a click during that wait is seen after the handler has returned, never under it.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/win/messagebox.h"

namespace vcl {

class PlatformHost : public QObject {
  Q_OBJECT
 public:
  // On the GUI thread, after QApplication and the TApplication exist.
  PlatformHost();
  ~PlatformHost() override;

 private:
  void Reschedule();
  void Fire();

  QTimer timer_;
  win::MessageBoxHandler previousBoxes_;
};

}  // namespace vcl

/*
 * Drives the platform's message processing from Qt's event loop. A single-shot precise timer is
 * armed for the next due platform message, fires ProcessMessages, and rearms itself. A wake from
 * any thread queues a Reschedule onto this object. Platform message boxes are routed to the
 * application's dialogs, and the previous box handler is restored on destruction.
 */
#include "platform/vcl/msgloop.h"

#include <QPointer>

#include "platform/vcl/forms.h"
#include "platform/win/messages.h"

namespace vcl {

PlatformHost::PlatformHost() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlatformHost::Fire);
  // The QPointer guards the wake handler and the queued call against a host already destroyed.
  QPointer<PlatformHost> self(this);
  // The wake handler may run on any thread (a worker posting to this one): it only queues a look.
  win::SetWakeHandler([self] {
    if (self)
      QMetaObject::invokeMethod(
          self.data(),
          [self] {
            if (self) self->Reschedule();
          },
          Qt::QueuedConnection);
  });
  previousBoxes_ = win::SetMessageBoxHandler([](const win::MessageBoxRequest& req) {
    // Any icon other than error or information is shown without one.
    const MsgIcon icon = (req.style & 0xF0) == win::MB_ICONERROR         ? MsgIcon::Error
                         : (req.style & 0xF0) == win::MB_ICONINFORMATION ? MsgIcon::Information
                                                                         : MsgIcon::None;
    if (Application)
      Application->Dialogs().MessageBox(nullptr, QString::fromUtf8(req.text.c_str()),
                                        QString::fromUtf8(req.caption.c_str()), icon);
    // The box has only an OK button, so OK is returned, also when no Application exists and
    // nothing is shown.
    return win::IDOK;
  });
  Reschedule();
}

PlatformHost::~PlatformHost() {
  win::SetWakeHandler({});
  win::SetMessageBoxHandler(previousBoxes_);
}

void PlatformHost::Reschedule() {
  const std::optional<unsigned> due = win::NextMessageDue();
  if (!due) {
    timer_.stop();
    return;
  }
  // NextMessageDue's value is used as the timer's millisecond delay; 0 fires on the next loop
  // pass.
  timer_.start(static_cast<int>(*due));
}

void PlatformHost::Fire() {
  win::ProcessMessages();
  Reschedule();
}

}  // namespace vcl

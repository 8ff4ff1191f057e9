#include "platform/vcl/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace vcl {

TApplication* Application = nullptr;

void ShowMessage(const QString& text) { Application->Dialogs().ShowMessage(text); }

namespace {

// A message box placed as the class library places it: centred over its owner when the owner is on
// the screen, else centred on the screen (a message from a form's OnCreate has an owner that is not
// shown yet; placed against it, the box would land at the screen's corner).
class PlacedBox : public QMessageBox {
 public:
  PlacedBox(Icon icon, const QString& caption, const QString& text, QWidget* owner)
      : QMessageBox(icon, caption, text, QMessageBox::Ok, owner), owner_(owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // gives the box its final size
    if (owner_ && owner_->isVisible()) return;
    QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace

void QtDialogs::ShowMessage(const QString& text) {
  PlacedBox box(QMessageBox::NoIcon, Application->Title, text, Application->MainForm());
  box.exec();
}

void QtDialogs::MessageBox(QWidget* owner, const QString& text, const QString& caption, MsgIcon icon) {
  const QMessageBox::Icon qicon = icon == MsgIcon::Information ? QMessageBox::Information
                                  : icon == MsgIcon::Error     ? QMessageBox::Critical
                                                               : QMessageBox::NoIcon;
  PlacedBox box(qicon, caption, text, owner);
  box.exec();
}

void QtDialogs::ShowException(const QString& message) {
  PlacedBox box(QMessageBox::Critical, Application->Title, message, Application->MainForm());
  box.exec();
}

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

IDialogs* TApplication::SetDialogs(IDialogs* dialogs) {
  IDialogs* previous = dialogs_ == &qtDialogs_ ? nullptr : dialogs_;
  dialogs_ = dialogs ? dialogs : &qtDialogs_;
  return previous;
}

void TApplication::ShowException(const std::exception& e) {
  if (auto* ve = dynamic_cast<const Exception*>(&e)) {
    Dialogs().ShowException(ve->Message());
  } else {
    Dialogs().ShowException(QString::fromUtf8(e.what()));
  }
}

bool TApplication::Dispatch(const std::function<void()>& handler) {
  bool ok = false;
  ++depth_;
  try {
    handler();
    ok = true;
  } catch (const std::exception& e) {
    // The dialog may itself fail (a test's recorder, a dialog that cannot open): never let that out.
    try {
      ShowException(e);
    } catch (...) {
      std::fprintf(stderr, "%s: %s\n", Title.toLocal8Bit().constData(), e.what());
    }
  } catch (...) {
    try {
      Dialogs().ShowException("Unknown exception");
    } catch (...) {
    }
  }
  --depth_;
  if (depth_ == 0) AfterHandlers();
  return ok;
}

void TApplication::AfterHandlers() {
  // A close asked for while a handler ran is carried out now, once the handler has finished.
  std::vector<QPointer<TForm>> pending;
  pending.swap(pendingClose_);
  for (const QPointer<TForm>& form : pending) {
    if (!form) continue;
    QTimer::singleShot(0, form.data(), [f = form] {
      if (f && f->closePending_) f->close();
    });
  }
}

void TApplication::Adopt(TForm* form) {
  if (!mainForm_) mainForm_ = form;
  if (form->OnCreate) Dispatch([&] { form->OnCreate(form); });
}

int TApplication::Run() {
  if (!mainForm_) return 1;
  mainForm_->show();
  return QApplication::exec();
}

TForm::TForm(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));  // button face
  setPalette(pal);
}

TForm::~TForm() {
  if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
}

void TForm::SetClientSize(int width, int height) { resize(width, height); }

void TForm::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QWidget::showEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (Application && Application->Busy()) {
    // Closing now would pull the form (and the control) away under the running handler.
    if (!closePending_) Application->pendingClose_.push_back(this);
    closePending_ = true;
    event->ignore();
    return;
  }
  closePending_ = false;
  closed_ = true;
  if (OnClose && Application) Application->Dispatch([&] { OnClose(this); });
  event->accept();
}

}  // namespace vcl

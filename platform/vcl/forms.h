// The class library's application object, message dialogs and form, over Qt 6 Widgets.
//
// Every handler of a form runs through TApplication::Dispatch: an exception that escapes it ends in
// the application's error dialog, never in Qt's event loop (which cannot carry one). While a handler
// runs, further clicks that reach the form through a nested loop are dropped and a request to close
// the form waits until the outermost handler has returned.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/sysutils.h"

namespace vcl {

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class MsgIcon { None, Information, Error };

// The one seam through which every modal window of the demo passes: the class library's simple
// message, a system message box, the error dialog of an exception.
struct IDialogs {
  virtual ~IDialogs() = default;
  // Text, one OK button, the application's title as caption.
  virtual void ShowMessage(const QString& text) = 0;
  // A message box with the given caption and icon, owned by `owner` (null: no owner window).
  virtual void MessageBox(QWidget* owner, const QString& text, const QString& caption, MsgIcon icon) = 0;
  // The application's standard error dialog for an exception that ended a handler.
  virtual void ShowException(const QString& message) = 0;
};

// Real Qt dialogs.
class QtDialogs : public IDialogs {
 public:
  void ShowMessage(const QString& text) override;
  void MessageBox(QWidget* owner, const QString& text, const QString& caption, MsgIcon icon) override;
  void ShowException(const QString& message) override;
};

class TForm;

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The caption of the application's own dialogs; the program's name until the program sets it.
  QString Title = QCoreApplication::applicationName();
  TForm* MainForm() const { return mainForm_; }

  IDialogs& Dialogs() { return *dialogs_; }
  // Replaces the dialogs (null: the real ones); returns the previous replacement or null.
  IDialogs* SetDialogs(IDialogs* dialogs);

  // The clock of date-time texts (tests fix it).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

  // Runs one handler: an exception that escapes it is shown by ShowException. Returns false when
  // the handler ended by an exception.
  bool Dispatch(const std::function<void()>& handler);
  // True while a handler runs.
  bool Busy() const { return depth_ > 0; }

  // Shows an exception as the standard error dialog does.
  void ShowException(const std::exception& e);

  // Creates a form of class F (its constructor builds the components and the controls), makes the
  // first one the main form and runs its OnCreate. A constructor that raises is reported by the error
  // dialog and gives null.
  template <class F>
  F* CreateForm() {
    F* form = nullptr;
    Dispatch([&] { form = new F(); });
    if (!form) return nullptr;
    Adopt(form);
    return form;
  }
  // Shows the main form and runs the message loop until it is closed; the exit code.
  int Run();

 private:
  void Adopt(TForm* form);
  void AfterHandlers();
  friend class TForm;

  QtDialogs qtDialogs_;
  IDialogs* dialogs_ = &qtDialogs_;
  TForm* mainForm_ = nullptr;
  int depth_ = 0;
  std::vector<QPointer<TForm>> pendingClose_;
};

// The application of this process; made by the program body (or the test's main) after QApplication.
extern TApplication* Application;
// The class library's simple message (text, OK, the application's title).
void ShowMessage(const QString& text);

class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnClose;

  // Client size and caption; the form is centred on the screen when it is shown.
  void SetClientSize(int width, int height);
  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  // Closes as the window manager's close would: after the running handler, if one runs.
  void Close() { close(); }
  bool ClosePending() const { return closePending_; }
  bool Closed() const { return closed_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class TApplication;
  bool closePending_ = false;
  bool closed_ = false;
  bool centred_ = false;
};

}  // namespace vcl

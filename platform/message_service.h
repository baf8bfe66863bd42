// Message boxes without a window system: code that must tell the user
// something or ask a question calls ShowMessage; the GUI installs the handler
// that shows the box and answers, tests install a MessageScript that records
// each message and answers from a list.  With no handler the message goes to
// standard error and the box's default button answers.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Styles and answers, numbered as the message box calls number them.
enum MessageStyle : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbDefButton2 = 0x100,
  // Our own, beyond the Windows numbers: Escape and the close box answer Yes,
  // for a question whose No spoils something (a frame cut off on film).
  kMbEscapeYes = 0x40000000,
};
enum MessageAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

struct MessageRequest {
  std::string text;
  std::string caption;
  unsigned style = kMbOk;
};

using MessageHandler = std::function<int(const MessageRequest &)>;

// Installs the handler (empty: none) and answers the one it replaces.
MessageHandler SetMessageHandler(MessageHandler handler);
// Shows a message through the handler; any thread may call it.
int ShowMessage(const std::string &text, const std::string &caption, unsigned style = kMbOk);
// The answer of the default button of a style.
int DefaultAnswer(unsigned style);

// A handler for tests: answers in turn from the list (the default button
// once the list is used up) and records every message.  Installed for its
// life; the handler before it comes back at the end.
class MessageScript {
 public:
  explicit MessageScript(std::vector<int> answers = {});
  ~MessageScript();
  MessageScript(const MessageScript &) = delete;
  MessageScript &operator=(const MessageScript &) = delete;

  std::vector<MessageRequest> Shown() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<MessageRequest> shown_;
  MessageHandler previous_;
};

}  // namespace platform

/*
 * Passes each message to one process-wide handler, or to standard error when none is set.
 * ShowMessage calls a copy of the handler, so a call under way may still use one that has just
 * been replaced. MessageScript installs a lambda bound to itself and restores its predecessor when
 * destroyed; nested scripts must therefore end in reverse order, and no call may outlast its
 * script.
 */
#include "platform/message_service.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex g_mutex;
MessageHandler g_handler;
}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MessageHandler old = std::move(g_handler);
  g_handler = std::move(handler);
  return old;
}

int DefaultAnswer(unsigned style) {
  bool second = (style & kMbDefButton2) != 0;
  // The low four bits hold the button set, without icon and default bits. Style 0x124 gives 4,
  // kMbYesNo, and its 0x100 bit selects kIdNo.
  switch (style & 0xF) {
    case kMbOkCancel: return second ? kIdCancel : kIdOk;
    case kMbYesNo:
    case kMbYesNoCancel: return second ? kIdNo : kIdYes;
    default: return kIdOk;
  }
}

int ShowMessage(const std::string &text, const std::string &caption, unsigned style) {
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_handler;
  }
  // The handler runs without the lock: it may show a modal box for as long as
  // the user takes, and other threads may show messages meanwhile.
  if (handler) return handler({text, caption, style});
  std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
  return DefaultAnswer(style);
}

MessageScript::MessageScript(std::vector<int> answers) : answers_(answers.begin(), answers.end()) {
  previous_ = SetMessageHandler([this](const MessageRequest &m) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(m);
    if (answers_.empty()) return DefaultAnswer(m.style);
    int a = answers_.front();
    answers_.pop_front();
    return a;
  });
}

MessageScript::~MessageScript() { SetMessageHandler(std::move(previous_)); }

std::vector<MessageRequest> MessageScript::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

void MessageScript::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.clear();
}

}  // namespace platform

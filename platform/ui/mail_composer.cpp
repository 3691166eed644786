/*
 * Hands a mailto: link to the desktop's mail handler on a background queue and reports the outcome
 * on the main queue. viewDidLoad computes the handler and link on the calling thread, then runs
 * the program on the global queue. It maps the exit status and output to a MailComposeResult and
 * returns to the main queue holding only a weak reference, so a controller that is already gone
 * hears nothing. Without a delegate, the controller dismisses itself.
 */
#include "platform/ui/mail_composer.h"

#include <cstdlib>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/log.h"
#include "platform/foundation/process.h"
#include "platform/ui/controls.h"

namespace platform {
namespace {

// Encodes every byte except ASCII letters, digits and - _ . ~ @. For example, a space becomes %20.
std::string percentEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~' || c == '@';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Writes the high nibble and then the low nibble as uppercase hex digits.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The command that takes a mailto: link; empty when the desktop has none.
std::string mailHandler() {
  // A variable that is set but empty returns "", which makes canSendMail false.
  if (const char* handler = std::getenv("PLATFORM_MAIL_HANDLER")) return handler;
  // Only checks that xdg-mime names something. The command actually run is always xdg-open.
  if (commandOutput("xdg-mime query default x-scheme-handler/mailto 2>/dev/null").empty()) return "";
  return "xdg-open";
}

}  // namespace

bool MailComposeViewController::canSendMail() { return !mailHandler().empty(); }

std::string MailComposeViewController::mailtoURL() const {
  std::string url = "mailto:";
  // Recipients are joined with commas, each encoded on its own. A comma inside an address becomes
  // %2C, so it cannot split the list.
  for (size_t i = 0; i < recipients_.size(); ++i) url += (i ? "," : "") + percentEncoded(recipients_[i]);
  // A subject of "Hi there" adds ?subject=Hi%20there. An empty subject adds nothing.
  if (!subject_.empty()) url += "?subject=" + percentEncoded(subject_);
  return url;
}

void MailComposeViewController::loadView() {
  ViewController::loadView();
  auto& root = view();
  root->backgroundColor = Color::black(0.6);
  // The label is 40 points tall, starts 20 points above the vertical middle, and is inset 20
  // points on each side.
  auto label = View::make<Label>(Rect{20, root->bounds().height() / 2 - 20, root->bounds().width() - 40, 40});
  label->text = "Opening your mail program...";
  label->textColor = Color::white();
  label->textAlignment = TextAlignment::Center;
  root->addSubview(label);
}

void MailComposeViewController::viewDidLoad() {
  // Both strings are computed here, and the background block captures copies of them.
  std::string handler = mailHandler();
  std::string url = mailtoURL();
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  DispatchQueue::global()->async([handler, url, weakSelf] {
    MailComposeResult result = MailComposeResult::HandedOver;
    std::optional<Error> error;
    std::string said;
    // With no handler, nothing runs and the status is -1. Otherwise the link is the program's only
    // argument and its captured output lands in said.
    int status = handler.empty() ? -1 : runProgram({handler, url}, &said);
    // Output other than these three words keeps HandedOver.
    if (said == "saved") result = MailComposeResult::Saved;
    if (said == "sent") result = MailComposeResult::Sent;
    if (said == "cancelled") result = MailComposeResult::Cancelled;
    // A nonzero status overrides any word printed. Only a positive status is named in the message;
    // for example, status 2 appends " (exit status 2)".
    if (status != 0) {
      result = MailComposeResult::Failed;
      error = Error{status, handler.empty() ? std::string("no mail program is set up on this desktop")
                                            : "the mail program \"" + handler + "\" could not take the message" +
                                                  (status > 0 ? " (exit status " + std::to_string(status) + ")" : "")};
    }
    DispatchQueue::main()->async([weakSelf, result, error] {
      // weak_from_this gives a ViewController pointer, so the cast recovers the concrete type for
      // the delegate call.
      auto self = std::dynamic_pointer_cast<MailComposeViewController>(weakSelf.lock());
      if (!self) return;
      if (auto delegate = self->mailComposeDelegate.lock()) {
        delegate->mailComposeControllerDidFinish(*self, result, error);
      } else {
        // With no live delegate, the controller dismisses itself, animated.
        self->dismissViewController(true);
      }
    });
  });
}

}  // namespace platform

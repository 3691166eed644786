#pragma once
// MailComposeViewController: a pre-addressed mail form. The desktop's mail program writes the
// mail: presenting the form hands a mailto: link (recipients and subject) to the desktop's mail
// handler and reports the outcome to the delegate on the main queue: handed over (4) once the
// mail program has the message, failed (3) with a reason when it could not be started. A handler
// that knows more says so with one word on its standard output, "saved", "sent" or "cancelled",
// and that is the outcome reported; only then is a mail said to be saved or sent.
//
// The handler is the command in $PLATFORM_MAIL_HANDLER (it receives the link as its argument),
// else xdg-open when the desktop names a program for mailto: links. With neither, canSendMail()
// is false.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/ui/view_controller.h"

namespace platform {

// HandedOver is the desktop's own: the mail program has the message, and what the user does with
// it there is not known.
enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3, HandedOver = 4 };

class MailComposeViewController;

class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  virtual void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                              const std::optional<Error>& error) = 0;
};

class MailComposeViewController : public ViewController {
 public:
  static bool canSendMail();

  std::weak_ptr<MailComposeDelegate> mailComposeDelegate;
  void setSubject(const std::string& subject) { subject_ = subject; }
  void setToRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  const std::string& subject() const { return subject_; }
  const std::vector<std::string>& toRecipients() const { return recipients_; }
  // The link handed to the mail program.
  std::string mailtoURL() const;

  void loadView() override;
  // Shown: starts the hand-off.
  void viewDidLoad() override;

 private:
  std::string subject_;
  std::vector<std::string> recipients_;
};

}  // namespace platform

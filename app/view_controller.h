#pragma once
// ViewController: the home screen. It shows the title and subtitle, a large breathing button
// that opens the movie library, and a small button that opens a mail form to the support
// address. Picking a movie pushes the split editor for it.

#include <memory>

#include "platform/media/image_picker.h"
#include "platform/ui/controls.h"
#include "platform/ui/mail_composer.h"
#include "platform/ui/view_controller.h"

class ViewController : public platform::ViewController,
                       public platform::ImagePickerDelegate,
                       public platform::MailComposeDelegate {
 public:
  // Views, made on first use (from the view's size at that moment) and kept.
  const std::shared_ptr<platform::Label>& titleLabel();
  const std::shared_ptr<platform::Label>& subTitleLabel();
  const std::shared_ptr<platform::Button>& pickerButton();
  const std::shared_ptr<platform::Button>& contactButton();

  void viewDidLoad() override;
  // The window was resized: the views keep their places relative to the new size.
  void viewDidLayoutSubviews() override;
  int preferredStatusBarStyle() const override { return 1; }

  void pickerButtonAction();
  void contactAction();
  // Opens the editor on a movie (a pick, a file from the command line or dropped on the window);
  // a file that cannot be opened gets an alert naming it and the home screen stays (false).
  bool openMovie(const std::string& path);

  void imagePickerDidFinishPickingMedia(platform::ImagePickerController& picker, const platform::Value& info) override;
  void mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                      platform::MailComposeResult result,
                                      const std::optional<platform::Error>& error) override;

  // Where contact mail goes (the bundle's "SupportAddress").
  static std::string supportAddress();

 private:
  std::shared_ptr<ViewController> self();
  std::shared_ptr<platform::Label> titleLabel_;
  std::shared_ptr<platform::Label> subTitleLabel_;
  std::shared_ptr<platform::Button> pickerButton_;
  std::shared_ptr<platform::Button> contactButton_;
};

/*
 * Builds the home screen and routes its two actions. The picker button presents the movie library,
 * and a pick reaches openMovie. The contact button presents a mail form, or an alert with the
 * support address where mail cannot be sent. The four views are made lazily by their getters, each
 * from one of the frame functions, and viewDidLayoutSubviews re-applies those same functions on
 * resize. openMovie checks the asset before pushing a VideoController, and refuses with an alert
 * otherwise. Button targets and delegates reach the controller through self(), so it must already
 * be owned by a std::shared_ptr when those views are first made.
 */
#include "app/view_controller.h"

#include <filesystem>

#include "app/color_util.h"
#include "app/localized.h"
#include "app/usage_reporting.h"
#include "app/video.h"
#include "app/video_controller.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/spring_animation.h"

using platform::Color;
using platform::Font;
using platform::Rect;
using platform::View;

namespace {

// Where the home screen's views stand in a view of `bounds`.
Rect titleFrame(Rect bounds) { return {35, 60, bounds.width() - 120, 40}; }
// Same width as the title and 30 lower, so the two 40-high boxes overlap by 10; both leave 35 on
// the left and 85 on the right.
Rect subTitleFrame(Rect bounds) { return {35, 90, bounds.width() - 120, 40}; }
// The button is centred 20 below the view's middle: in a 600-high view its top is (600-80)/2+20 =
// 280, so it spans 280 to 360, with 20 free on each side.
Rect pickerFrame(Rect bounds) { return {20, (bounds.height() - 80) / 2 + 20, bounds.width() - 40, 80}; }
// Pinned to the bottom-left, 60 above the bottom edge, at a fixed 100 by 44 that does not scale
// with the view.
Rect contactFrame(Rect bounds) { return {0, bounds.height() - 60, 100, 44}; }

}  // namespace

// shared_from_this throws std::bad_weak_ptr if this controller is not owned by a shared_ptr; the
// button getters and the picker and mail actions depend on it.
std::shared_ptr<ViewController> ViewController::self() {
  return std::static_pointer_cast<ViewController>(shared_from_this());
}

// An entry that is missing or not a string gives an empty address, which the no-mail alert and the
// composer's recipient list then carry as it is.
std::string ViewController::supportAddress() {
  auto address = platform::Bundle::mainBundle().objectForInfoDictionaryKey("SupportAddress");
  return address.is_string() ? address.get<std::string>() : "";
}

const std::shared_ptr<platform::Label>& ViewController::titleLabel() {
  // Built on the first call only; later calls return the same label even if the bounds changed,
  // and viewDidLayoutSubviews is what moves it.
  if (!titleLabel_) {
    titleLabel_ = View::make<platform::Label>(titleFrame(view()->bounds()));
    titleLabel_->text = localized("Snipreel");
    titleLabel_->font = Font::boldSystemFont(32);
    titleLabel_->textColor = Color::white();
  }
  return titleLabel_;
}

const std::shared_ptr<platform::Label>& ViewController::subTitleLabel() {
  if (!subTitleLabel_) {
    subTitleLabel_ = View::make<platform::Label>(subTitleFrame(view()->bounds()));
    subTitleLabel_->text = localized("CutSubTitle");
    subTitleLabel_->font = Font::boldSystemFont(14);
    subTitleLabel_->textColor = Color::white();
  }
  return subTitleLabel_;
}

const std::shared_ptr<platform::Button>& ViewController::pickerButton() {
  if (!pickerButton_) {
    pickerButton_ = View::make<platform::Button>(pickerFrame(view()->bounds()));
    pickerButton_->backgroundColor = ColorUtil::mainColor();
    pickerButton_->cornerRadius = 8;
    pickerButton_->clipsToBounds = true;
    pickerButton_->titleFont = Font::boldSystemFont(20);
    // The same image for normal and highlighted, so a tap does not swap it.
    auto image = platform::Image::named("video");
    pickerButton_->setImage(image, platform::kControlStateNormal);
    pickerButton_->setImage(image, platform::kControlStateHighlighted);
    pickerButton_->setTitle(localized("PickVideo"), platform::kControlStateNormal);
    pickerButton_->setTitleColor(Color::white(), platform::kControlStateNormal);
    // Weak capture: the button is owned by this controller, and a strong capture in its target
    // would keep the controller alive through its own button.
    std::weak_ptr<ViewController> weak = self();
    pickerButton_->addTarget(
        [weak](platform::Control&) {
          if (auto controller = weak.lock()) controller->pickerButtonAction();
        },
        platform::kControlEventTouchUpInside);

    // The button breathes for as long as it lives.
    auto spring = std::make_shared<platform::SpringAnimation>();
    spring->toValue = {1.01, 1.01};
    // Zero speed with high bounciness, autoreversing and repeating forever, gives a repeating
    // pulse between normal size and 1% larger.
    spring->springSpeed = 0;
    spring->springBounciness = 60;
    spring->autoreverses = true;
    spring->repeatForever = true;
    pickerButton_->addSpringAnimation(spring, "scaleXY");
  }
  return pickerButton_;
}

const std::shared_ptr<platform::Button>& ViewController::contactButton() {
  if (!contactButton_) {
    contactButton_ = View::make<platform::Button>(contactFrame(view()->bounds()));
    contactButton_->titleFont = Font::systemFont(12);
    contactButton_->setTitleColor(Color::white(0.7), platform::kControlStateNormal);
    contactButton_->setTitle(localized("ContactUs"), platform::kControlStateNormal);
    std::weak_ptr<ViewController> weak = self();
    contactButton_->addTarget(
        [weak](platform::Control&) {
          if (auto controller = weak.lock()) controller->contactAction();
        },
        platform::kControlEventTouchUpInside);
  }
  return contactButton_;
}

void ViewController::viewDidLoad() {
  platform::ViewController::viewDidLoad();
  // With no navigation controller the bar is left as it is, and openMovie cannot push the editor
  // either.
  if (navigationController()) navigationController()->setNavigationBarHidden(true, false);
  view()->backgroundColor = Color::black();
  // Each getter creates its view here, from the bounds at load time.
  view()->addSubview(titleLabel());
  view()->addSubview(subTitleLabel());
  view()->addSubview(pickerButton());
  view()->addSubview(contactButton());
}

void ViewController::viewDidLayoutSubviews() {
  platform::ViewController::viewDidLayoutSubviews();
  // The window was resized: the same places, for the new size.
  if (!titleLabel_) return;
  Rect bounds = view()->bounds();
  titleLabel_->setFrame(titleFrame(bounds));
  subTitleLabel_->setFrame(subTitleFrame(bounds));
  pickerButton_->setFrame(pickerFrame(bounds));
  contactButton_->setFrame(contactFrame(bounds));
}

void ViewController::pickerButtonAction() {
  auto picker = std::make_shared<platform::ImagePickerController>();
  picker->sourceType = platform::ImagePickerSourceType::PhotoLibrary;
  picker->mediaTypes = {platform::kMediaTypeMovie};
  // With self() as the delegate, the picker's result comes back through
  // imagePickerDidFinishPickingMedia below.
  picker->delegate = std::static_pointer_cast<platform::ImagePickerDelegate>(self());
  picker->allowsEditing = false;
  presentViewController(picker, true);
}

void ViewController::imagePickerDidFinishPickingMedia(platform::ImagePickerController& picker,
                                                      const platform::Value& info) {
  picker.dismissViewController(true);
  // A pick with no media URL is handed on as an empty path and left to openMovie's checks.
  openMovie(platform::stringAt(info, platform::kImagePickerMediaURL).value_or(""));
}

bool ViewController::openMovie(const std::string& path) {
  // The home screen stays and an alert names the file and the reason: for a file that is not a
  // movie (rather than a blank editor at 00:00 with nothing said), and for a movie that cannot be
  // cut (now, not after the cuts are placed).
  auto refuse = [&](const std::string& title, const std::string& reason) {
    // Logs the refusal at debug level, dismisses any presented controller without animation,
    // presents the alert from this screen, and returns false for openMovie to pass back.
    platform::logf(platform::LogLevel::Debug, "cannot open %s: %s", path.c_str(), reason.c_str());
    if (auto presented = presentedViewController()) dismissViewController(false);
    std::string name = std::filesystem::path(path).filename().string();
    // The message starts with the file name alone, in curly quotes, and gives the reason on the
    // next line.
    auto alert = std::make_shared<platform::AlertController>(title, "\u201c" + name + "\u201d\n" + reason,
                                                             platform::AlertControllerStyle::Alert);
    alert->addAction({localized("OK"), platform::AlertActionStyle::Default, nullptr});
    presentViewController(alert, true);
    return false;
  };
  auto asset = platform::Asset::assetWithURL(path);
  // Unreadable and zero-length movies share one branch. The reason tells them apart: the asset's
  // own failure text when it is unreadable, a fixed text for a readable movie of 0 or negative
  // seconds.
  if (!asset->isReadable() || asset->duration().seconds() <= 0) {
    return refuse(localized("CannotOpen"), asset->isReadable() ? "it has no length" : asset->failureReason());
  }
  // Any reason returned by whyCannotCut refuses the movie; only a movie that passes both checks
  // gets the editor.
  if (auto why = Video::whyCannotCut(asset)) return refuse(localized("CannotCutTitle"), *why);
  // Reported only after both checks pass, with the duration in seconds.
  reportMovieOpened(path, asset->duration().seconds());
  auto editor = std::make_shared<VideoController>();
  // The editor receives the path through its url field before it is pushed.
  editor->url = path;
  if (navigationController()) navigationController()->pushViewController(editor, false);
  return true;
}

void ViewController::contactAction() {
  if (!platform::MailComposeViewController::canSendMail()) {
    // The log line the phone writes, and on the desktop an alert that says so and gives the
    // address to write to by other means.
    platform::logf(platform::LogLevel::Debug, "请先设置登录邮箱号");
    auto alert = std::make_shared<platform::AlertController>(
        localized("NoMailTitle"), localized("NoMail") + "\n" + supportAddress(), platform::AlertControllerStyle::Alert);
    alert->addAction({localized("OK"), platform::AlertActionStyle::Default, nullptr});
    presentViewController(alert, true);
    return;
  }
  auto composer = std::make_shared<platform::MailComposeViewController>();
  composer->mailComposeDelegate = std::static_pointer_cast<platform::MailComposeDelegate>(self());
  // The subject is the localized name with the bundle's short version in parentheses.
  composer->setSubject(localized("Snipreel") + "(" + platform::Bundle::mainBundle().shortVersion() + ")");
  // A single recipient, the support address, which may be empty.
  composer->setToRecipients({supportAddress()});
  if (platform::Device::mainScreen().idiom != 0) composer->modalPresentationStyle = 2;
  presentViewController(composer, true);
}

void ViewController::mailComposeControllerDidFinish(platform::MailComposeViewController& controller,
                                                    platform::MailComposeResult result,
                                                    const std::optional<platform::Error>& error) {
  // Every result is only logged: at debug level for all of them except Failed, which logs at error
  // level with the error's text, or an empty one when none is given.
  switch (result) {
    case platform::MailComposeResult::Cancelled:
      platform::logf(platform::LogLevel::Debug, "Mail send canceled...");
      break;
    case platform::MailComposeResult::Saved:
      platform::logf(platform::LogLevel::Debug, "Mail saved...");
      break;
    case platform::MailComposeResult::Sent:
      platform::logf(platform::LogLevel::Debug, "Mail sent...");
      break;
    case platform::MailComposeResult::HandedOver:
      // The mail program has the message; whether it is saved or sent there is not known.
      platform::logf(platform::LogLevel::Debug, "Mail handed to the mail program...");
      break;
    case platform::MailComposeResult::Failed:
      platform::logf(platform::LogLevel::Error, "Mail send errored: %s...",
                     error ? error->localizedDescription.c_str() : "");
      break;
  }
  // The composer is dismissed after the log line for every result.
  controller.dismissViewController(true);
}

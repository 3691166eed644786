#pragma once
// Controls: a Control tracks a touch and sends its actions for control events (touch up inside
// when the touch is released inside it); a disabled control sends nothing. Button shows a title,
// title colour, image and background image per state; Label shows one line of text; ImageView
// shows an image scaled to fill or to fit.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/view.h"

namespace platform {

enum ControlState : unsigned { kControlStateNormal = 0, kControlStateHighlighted = 1, kControlStateDisabled = 2 };
enum ControlEvents : unsigned { kControlEventTouchDown = 1, kControlEventTouchUpInside = 64 };

class Control : public View {
 public:
  using Action = std::function<void(Control&)>;
  using View::View;

  void addTarget(Action action, unsigned events);
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isHighlighted() const { return highlighted_; }
  unsigned state() const;

  void touchBegan(Point rootPoint) override;
  void touchMoved(Point rootPoint) override;
  void touchEnded(Point rootPoint) override;
  void touchCancelled() override;

 private:
  bool enabled_ = true;
  bool highlighted_ = false;
  bool tracking_ = false;
  std::vector<std::pair<unsigned, Action>> actions_;
};

class Button : public Control {
 public:
  using Control::Control;

  void setTitle(const std::string& title, unsigned state);
  std::optional<std::string> titleForState(unsigned state) const;
  void setTitleColor(const Color& color, unsigned state);
  Color titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<Image> image, unsigned state);
  std::shared_ptr<Image> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);
  std::shared_ptr<Image> backgroundImageForState(unsigned state) const;
  Font titleFont = Font::systemFont(15);

  // What the button shows now (its state's value, else the normal state's).
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  std::shared_ptr<Image> currentImage() const { return imageForState(state()); }

  void drawContent(Canvas& canvas) override;
  void digestContent(Digest& digest) const override;

 private:
  template <typename T>
  static const T* lookup(const std::map<unsigned, T>& table, unsigned state);
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, std::shared_ptr<Image>> images_;
  std::map<unsigned, std::shared_ptr<Image>> backgrounds_;
};

class Label : public View {
 public:
  using View::View;
  std::string text;
  Font font = Font::systemFont(17);
  Color textColor = Color::black();
  TextAlignment textAlignment = TextAlignment::Left;
  void drawContent(Canvas& canvas) override;
  void digestContent(Digest& digest) const override;
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill };

class ImageView : public View {
 public:
  explicit ImageView(std::shared_ptr<Image> image = nullptr, Rect frame = {});
  std::shared_ptr<Image> image;
  ContentMode contentMode = ContentMode::ScaleToFill;
  void drawContent(Canvas& canvas) override;
  void digestContent(Digest& digest) const override;
};

}  // namespace platform

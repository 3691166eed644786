/*
 * Draws a player's current picture scaled to fit the view's bounds and centred. It installs a
 * redraw observer whenever the player changes and tells the player what pixel size to render. Once
 * a picture of exactly that size arrives, it is placed on whole pixels.
 */
#include <cmath>

#include "platform/media/player.h"

namespace platform {

PlayerLayerView::PlayerLayerView(std::shared_ptr<Player> player_, Rect frame)
    : View(frame), player(std::move(player_)) {}

void PlayerLayerView::drawContent(Canvas& canvas) {
  if (!player) return;
  // Comparing through lock means a new or destroyed player gets the observer again. Clearing
  // requested_ makes the size go to the new player. The observer holds the view weakly, so the
  // player never keeps the view alive.
  if (observed_.lock() != player) {
    std::weak_ptr<View> weak = weak_from_this();
    player->setPictureObserver([weak] {
      if (auto view = weak.lock()) view->setNeedsDisplay();
    });
    observed_ = player;
    requested_ = {};
  }
  auto image = player->currentImage();
  if (!image) return;
  Size size = image->size();
  if (size.width <= 0 || size.height <= 0) return;
  // Example: bounds 200x100 with a 1920x1080 picture give fit min(0.104, 0.0926) = 0.0926, so the
  // picture is shown at 177.8x100 starting at x 11.1.
  double fit = std::min(bounds().width() / size.width, bounds().height() / size.height);
  double w = size.width * fit, h = size.height * fit;
  Rect shown{(bounds().width() - w) / 2, (bounds().height() - h) / 2, w, h};

  // Pictures of the size they are shown at, placed on whole pixels: a copy, not a resampling.
  double perPoint = canvas.pixelScale();
  Size pixels{std::round(w * perPoint), std::round(h * perPoint)};
  if (!(pixels == requested_)) {
    player->setPictureSize(pixels);
    requested_ = pixels;
  }
  if (image->pixelWidth() == static_cast<int>(pixels.width) &&
      image->pixelHeight() == static_cast<int>(pixels.height)) {
    shown = {std::round(shown.x() * perPoint) / perPoint, std::round(shown.y() * perPoint) / perPoint,
             pixels.width / perPoint, pixels.height / perPoint};
  }
  canvas.drawImage(*image, shown);
}

void PlayerLayerView::digestContent(Digest& digest) const {
  digest.add(player ? player->currentImage().get() : nullptr);
}

}  // namespace platform

/*
 * Shows the album's movies as a grid of buttons below a title and a Cancel button, and hands the
 * movie tapped to the delegate. loadView lays out the cells, putting each shown movie in movies_
 * and its button in cells_ at the same index. loadThumbnails then makes each movie's first picture
 * on a background queue and adds it to the cell of that index on the main queue. The handlers hold
 * the controller only weakly, so taps and thumbnails that arrive after it is gone do nothing.
 */
#include "platform/media/image_picker.h"

#include <cmath>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/image_generator.h"
#include "platform/media/photo_album.h"

namespace platform {

// The default response dismisses the picker, animated.
void ImagePickerDelegate::imagePickerDidCancel(ImagePickerController& picker) { picker.dismissViewController(true); }

void ImagePickerController::loadView() {
  ViewController::loadView();
  auto& root = view();
  root->backgroundColor = Color::rgb(24, 24, 24);
  double width = root->bounds().width();

  auto title = View::make<Label>(Rect{0, 24, width, 32});
  title->text = "Videos";
  title->font = Font::boldSystemFont(17);
  title->textColor = Color::white();
  title->textAlignment = TextAlignment::Center;
  root->addSubview(title);

  cancel_ = View::make<Button>(Rect{width - 90, 24, 80, 32});
  cancel_->setTitle("Cancel", kControlStateNormal);
  cancel_->setTitleColor(Color::white(), kControlStateNormal);
  // The buttons keep their handlers, so a strong capture here would keep the controller alive for
  // as long as its own view exists.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  cancel_->addTarget(
      [weakSelf](Control&) {
        auto self = std::dynamic_pointer_cast<ImagePickerController>(weakSelf.lock());
        if (!self) return;
        // A delegate decides how to close the picker; with no delegate left, the picker dismisses
        // itself.
        if (auto target = self->delegate.lock()) {
          target->imagePickerDidCancel(*self);
        } else {
          self->dismissViewController(true);
        }
      },
      kControlEventTouchUpInside);
  root->addSubview(cancel_);

  // As many movies as the screen holds; the newest come first.
  auto all = PhotoAlbum::movies();
  // Columns + 1 equal gaps share the width left over by the cells, one at each edge and one
  // between each pair of columns. For example, a width of 320 with 3 columns of 90 leaves 50, or
  // 12.5 per gap.
  double gap = (width - kColumns * kCellSize) / (kColumns + 1);
  // A view shorter than kTop gives zero rows rather than a negative count. Movies beyond rows ×
  // columns get no cell and cannot be picked.
  size_t rows = static_cast<size_t>(std::max(0.0, std::floor((root->bounds().height() - kTop) / (kCellSize + gap))));
  size_t fits = rows * kColumns;
  for (size_t i = 0; i < all.size() && i < fits; ++i) {
    movies_.push_back(all[i]);
    double x = gap + static_cast<double>(i % kColumns) * (kCellSize + gap);
    double y = kTop + static_cast<double>(i / kColumns) * (kCellSize + gap);
    auto cell = View::make<Button>(Rect{x, y, kCellSize, kCellSize});
    cell->backgroundColor = Color::white(0.1);
    cell->clipsToBounds = true;
    cell->cornerRadius = 4;
    auto name = View::make<Label>(Rect{0, kCellSize - 22, kCellSize, 22});
    name->backgroundColor = Color::black(0.55);
    name->text = " " + all[i].filename().string();
    name->font = Font::systemFont(11);
    name->textColor = Color::white();
    name->userInteractionEnabled = false;
    cell->addSubview(name);
    cell->addTarget(
        [weakSelf, i](Control&) {
          if (auto self = std::dynamic_pointer_cast<ImagePickerController>(weakSelf.lock())) self->pick(i);
        },
        kControlEventTouchUpInside);
    cells_.push_back(cell);
    root->addSubview(cell);
  }
  // The label appears only when the album is empty, not when movies exist but no cell fits.
  if (all.empty()) {
    auto empty = View::make<Label>(Rect{20, kTop + 20, width - 40, 40});
    empty->text = "No movies in " + PhotoAlbum::libraryFolder().string();
    empty->font = Font::systemFont(13);
    empty->textColor = Color::white(0.7);
    empty->textAlignment = TextAlignment::Center;
    root->addSubview(empty);
  }
  loadThumbnails();
}

void ImagePickerController::loadThumbnails() {
  // Thumbnails are made off the main thread; each appears as it is ready.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // The background task works on a copy of the list, so movies_ is never read off the main thread.
  auto movies = movies_;
  DispatchQueue::global()->async([weakSelf, movies] {
    for (size_t i = 0; i < movies.size(); ++i) {
      // The loop stops between movies once the controller is gone; a thumbnail already being made
      // still finishes.
      if (weakSelf.expired()) return;
      ImageGenerator generator(Asset::assetWithURL(movies[i].string()));
      // The limit is twice the cell size, paired with scale 2 below, so the picture fills the cell
      // at double pixel density.
      generator.maximumSize = {kCellSize * 2, kCellSize * 2};
      generator.appliesPreferredTrackTransform = true;
      auto image = generator.copyImageAtTime(MediaTime::zero());
      // A movie that cannot be read keeps a plain cell.
      if (!image) continue;
      auto shown = (*image)->withScale(2);
      DispatchQueue::main()->async([weakSelf, i, shown] {
        auto self = std::dynamic_pointer_cast<ImagePickerController>(weakSelf.lock());
        if (!self || i >= self->cells_.size()) return;
        auto& cell = self->cells_[i];
        auto thumbnail = View::make<ImageView>(shown, cell->bounds());
        thumbnail->contentMode = ContentMode::ScaleAspectFill;
        thumbnail->userInteractionEnabled = false;
        cell->addSubview(thumbnail);
        // The name label is the cell's first subview because loadView adds it first; the new
        // thumbnail goes on top of it.
        auto name = cell->subviews().front();  // a copy: the list changes under the call
        cell->bringSubviewToFront(name);       // the name stays on top
      });
    }
  });
}

std::shared_ptr<Button> ImagePickerController::cellButton(size_t index) const {
  return index < cells_.size() ? cells_[index] : nullptr;
}

void ImagePickerController::pick(size_t index) {
  if (index >= movies_.size()) return;
  auto target = delegate.lock();
  // With no delegate, the tap is ignored and the picker stays open.
  if (!target) return;
  Value info = Value::object();
  info[kImagePickerMediaURL] = movies_[index].string();
  info[kImagePickerMediaType] = kMediaTypeMovie;
  target->imagePickerDidFinishPickingMedia(*this, info);
}

}  // namespace platform

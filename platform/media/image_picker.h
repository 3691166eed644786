#pragma once
// ImagePickerController: the photo library as a modal screen, for picking one movie. It shows the
// movies of the user's videos folder (PhotoAlbum::movies(), newest first) as a grid of
// thumbnails with their names, and a Cancel button. Picking one tells the delegate with an info
// dictionary holding the movie's path under kImagePickerMediaURL; Cancel tells the delegate,
// whose default dismisses the picker.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

namespace platform {

inline constexpr const char* kMediaTypeMovie = "public.movie";
inline constexpr const char* kImagePickerMediaURL = "ImagePickerMediaURL";
inline constexpr const char* kImagePickerMediaType = "ImagePickerMediaType";

enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

class ImagePickerController;

class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  virtual void imagePickerDidFinishPickingMedia(ImagePickerController& picker, const Value& info) = 0;
  virtual void imagePickerDidCancel(ImagePickerController& picker);
};

class ImagePickerController : public ViewController {
 public:
  ImagePickerSourceType sourceType = ImagePickerSourceType::PhotoLibrary;
  std::vector<std::string> mediaTypes{kMediaTypeMovie};
  std::weak_ptr<ImagePickerDelegate> delegate;
  bool allowsEditing = false;

  void loadView() override;

  // The movies on show (after the view has loaded) and the cell that picks each.
  const std::vector<std::filesystem::path>& movies() const { return movies_; }
  std::shared_ptr<Button> cellButton(size_t index) const;
  std::shared_ptr<Button> cancelButton() const { return cancel_; }
  // Picks the movie at `index`, as a tap on its cell does.
  void pick(size_t index);

  // Grid geometry, in points.
  static constexpr int kColumns = 3;
  static constexpr double kCellSize = 115;
  static constexpr double kTop = 70;

 private:
  void loadThumbnails();
  std::vector<std::filesystem::path> movies_;
  std::vector<std::shared_ptr<Button>> cells_;
  std::shared_ptr<Button> cancel_;
};

}  // namespace platform

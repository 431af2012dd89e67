// Pictures served to the browser at /ui/picture/<id>, where the id is a hash of the content, so
// browsers may keep a picture for good.
//
// A picture is immutable after construction and registered process-wide while it lives, so any
// session's pages may show it. Pictures of equal content and type are one picture. Safe from any
// thread: own lock (the registry).
#ifndef TOLVANE_PLATFORM_UI_PICTURE_H_
#define TOLVANE_PLATFORM_UI_PICTURE_H_

#include <filesystem>
#include <memory>
#include <string>

namespace tolvane::ui {

class WebPicture {
 public:
  // Reads the file. Raises InvalidArgumentError when it cannot be read. A PNG file gives its
  // width and height; other content leaves them 0.
  static std::shared_ptr<WebPicture> FromFile(const std::filesystem::path& file,
                                              std::string mime_type = "image/png");
  static std::shared_ptr<WebPicture> FromBytes(std::string bytes, std::string mime_type);
  ~WebPicture();
  WebPicture(const WebPicture&) = delete;
  WebPicture& operator=(const WebPicture&) = delete;

  const std::string& id() const { return id_; }
  const std::string& mime_type() const { return mime_type_; }
  const std::string& bytes() const { return bytes_; }
  // The gzip form of a text picture (SVG); empty for the others, which are compressed already.
  const std::string& gzipped() const { return gzipped_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The address the browser loads it from.
  std::string Url() const { return "/ui/picture/" + id_; }

  // The live picture of that id, or null.
  static std::shared_ptr<WebPicture> Find(const std::string& id);

 private:
  WebPicture(std::string bytes, std::string mime_type);

  std::string id_;
  std::string mime_type_;
  std::string bytes_;
  std::string gzipped_;
  int width_ = 0, height_ = 0;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_PICTURE_H_

/*
 * Keeps a process-wide map from picture id to weak pointer, so equal pictures are shared and Find
 * can serve any live one by id. The id is the content hash of the type and bytes. FromBytes
 * returns a live picture of equal content when there is one, and the destructor drops the entry
 * once no holder remains. Text and SVG pictures also keep a gzip copy when it is smaller, and PNG
 * data reports width and height from its header.
 */
#include "platform/ui/picture.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/errors/errors.h"
#include "platform/threads/mutex.h"
#include "platform/ui/internal/html.h"
#include "platform/ui/internal/static_files.h"

namespace tolvane::ui {
namespace {

struct PictureRegistry {
  Mutex mu;
  // Weak pointers, so the registry never keeps a picture alive by itself.
  std::map<std::string, std::weak_ptr<WebPicture>> pictures GUARDED_BY(mu);
};

// Never destroyed: pictures held by other statics outlive any ordinary static here.
PictureRegistry& Registry() {
  static PictureRegistry* registry = new PictureRegistry;
  return *registry;
}

uint32_t BigEndian32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

}  // namespace

WebPicture::WebPicture(std::string bytes, std::string mime_type)
    : id_(internal::ContentHash(mime_type + '\n' + bytes)),
      mime_type_(std::move(mime_type)),
      bytes_(std::move(bytes)) {
  if (mime_type_.starts_with("text/") || mime_type_.starts_with("image/svg")) {
    gzipped_ = internal::Gzip(bytes_);
    if (gzipped_.size() >= bytes_.size()) gzipped_.clear();
  }
  // The IHDR chunk of a PNG file holds the size right after the signature.
  static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes cover the 8-byte signature, the chunk length, the chunk type and the two 4-byte sizes
  // at offsets 16 and 20.
  if (bytes_.size() >= 24 && bytes_.compare(0, 8, kPng, 8) == 0 &&
      bytes_.compare(12, 4, "IHDR") == 0) {
    width_ = int(BigEndian32(bytes_, 16));
    height_ = int(BigEndian32(bytes_, 20));
  }
}

WebPicture::~WebPicture() {
  PictureRegistry& registry = Registry();
  MutexLock lock(&registry.mu);
  auto it = registry.pictures.find(id_);
  // Only an expired entry is erased, so one already taken over by a newer live picture of the same
  // id stays.
  if (it != registry.pictures.end() && it->second.expired()) registry.pictures.erase(it);
}

std::shared_ptr<WebPicture> WebPicture::FromBytes(std::string bytes, std::string mime_type) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<WebPicture> picture(new WebPicture(std::move(bytes), std::move(mime_type)));
  PictureRegistry& registry = Registry();
  MutexLock lock(&registry.mu);
  // operator[] makes an empty entry for a new id, which lock() then reports as absent.
  std::weak_ptr<WebPicture>& entry = registry.pictures[picture->id_];
  if (std::shared_ptr<WebPicture> same = entry.lock()) {
    // Equal hashes are checked against the real bytes and type before one picture is shared.
    if (same->bytes_ == picture->bytes_ && same->mime_type_ == picture->mime_type_) return same;
    // Another content under the same hash: this one keeps a random address.
    picture->id_ = internal::RandomHex(12);
    registry.pictures[picture->id_] = picture;
    return picture;
  }
  entry = picture;
  return picture;
}

std::shared_ptr<WebPicture> WebPicture::FromFile(const std::filesystem::path& file,
                                                 std::string mime_type) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InvalidArgumentError("Cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return FromBytes(bytes.str(), std::move(mime_type));
}

std::shared_ptr<WebPicture> WebPicture::Find(const std::string& id) {
  PictureRegistry& registry = Registry();
  MutexLock lock(&registry.mu);
  auto it = registry.pictures.find(id);
  // An entry whose picture is being destroyed locks to null.
  return it == registry.pictures.end() ? nullptr : it->second.lock();
}

}  // namespace tolvane::ui

// The enciphered text form, used for the settings file and for the texts that three client
// actions exchange ("qel", then Blowfish-CBC of Base64, as Base64 lines); its grammar is in
// doc/enciphered_text.md. Clients hold the same keys and rules, so none of it may change.
//
// Nothing here raises: failures give the empty text or false. The text functions are pure and
// safe from any thread (run them outside the baton); the file functions touch only the file
// they are given.
#ifndef TOLVANE_FOUNDATION_TEXT_CIPHER_H_
#define TOLVANE_FOUNDATION_TEXT_CIPHER_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/files/file_system.h"

namespace tolvane {

class OrderedWorker;

// The tagged form of `text` under `key`; `text` itself for the empty key; "" on failure.
std::string EncryptText(std::string_view text, std::string_view key);

// The JSON string text (platform/json: JsonStringText) of EncryptText(text, key), written in
// one pass: answers carry enciphered texts of up to a hundred megabytes.
std::string EncryptTextAsJsonString(std::string_view text, std::string_view key);

// EncryptText or EncryptTextAsJsonString of a text given a piece at a time: a text still being
// written is enciphered as it comes, with no copy of the whole. Distinct objects: safe. One
// thread at a time calls an object's functions (it may change threads between calls).
class TextEncipherer {
 public:
  enum class Form { kText, kJsonString };
  // Who writes the outer Base64 lines: the calling thread, or (for texts of megabytes) a thread
  // of the encipherer's own, started at the first whole slice, while the caller enciphers the
  // next one: the outer lines and the first touch of the form's memory cost about as much as
  // Blowfish does, so the two together take about the time of the longer.
  enum class OuterLines { kCallerThread, kOwnThread };

  TextEncipherer(std::string_view key, Form form,
                 OuterLines outer_lines = OuterLines::kCallerThread);  // key: not empty
  // Stops and joins the thread of the outer lines, if any.
  ~TextEncipherer();
  TextEncipherer(const TextEncipherer&) = delete;
  TextEncipherer& operator=(const TextEncipherer&) = delete;

  // Makes room for the form of a text of about `text_size` bytes. Before the first Add.
  void Reserve(size_t text_size);
  void Add(std::string_view text);
  // The form of everything added ("" or its JSON string for a key Blowfish refuses). Add and
  // Finish may not follow.
  std::string Finish();

 private:
  // Enciphers the first `size` bytes of inner_ (whole blocks) and writes their outer lines, or
  // hands them to the thread of the outer lines (`may_start`: starting it if it has not).
  void PassOn(size_t size, bool may_start);

  crypto::BlowfishCbcEncryptor cipher_;
  const Form form_;
  const OuterLines outer_lines_;
  // While the thread of the outer lines runs, out_ and outer_ are its alone.
  std::string out_;
  crypto::Base64LineWriter outer_;        // to out_
  std::unique_ptr<OrderedWorker> aside_;  // writes the outer lines
  // The inner lines not yet enciphered: less than a block, or one slice's.
  std::string inner_;
  crypto::Base64LineWriter inner_lines_;  // to inner_
};

// The text a tagged form was made from; `text` itself for the empty key or an untagged text;
// "" when deciphering fails (a wrong key usually fails here).
std::string DecryptText(std::string_view text, std::string_view key);

// DecryptText of the whole file; "" when no file is given (empty path) or it cannot be read.
std::string ReadEncryptedTextFile(const std::filesystem::path& file, std::string_view key,
                                  files::FileSystem& fs = files::FileSystem::Default());

// Replaces `file` by one holding EncryptText(text, key), with no line end added. False when no
// file is given, enciphering fails or the file cannot be written; the old file is then kept
// unchanged (the new content goes through a temporary file in the same folder, files::ReplaceFile).
bool WriteEncryptedTextFile(std::string_view text, std::string_view key,
                            const std::filesystem::path& file,
                            files::FileSystem& fs = files::FileSystem::Default());

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_TEXT_CIPHER_H_

/*
 * Implements the CIELAB record on top of CMColor's coordinate list, with L*, a*, b* at indices 0,
 * 1 and 2 and colour space "Lab". Every constructor form ends in CMColor::Constructor, either
 * directly or through the values overload. The byte writer is the inverse of the byte constructor,
 * so its output reads back bit for bit; text written by toDictionaryString reads back only as
 * precise as the number text. The value methods all go through L(), a() and b(), so a constructor
 * must have stored coordinates first.
 */
#include "colour/cm_lab.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "colour/internal/colour_json.h"
#include "platform/errors/errors.h"
#include "platform/text/number_text.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

using internal::CoordinateRef;
using internal::CoordinateValue;

// Needs at least eight bytes and takes byte 7 first, so byte 0 ends up lowest. For example 00 00
// 00 00 00 00 F0 3F gives 0x3FF0000000000000, which is 1.0; bit_cast keeps negative zero and NaN
// payloads.
double ReadLittleEndianDouble(std::span<const uint8_t> bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[static_cast<size_t>(i)];
  return std::bit_cast<double>(bits);
}

void AppendLittleEndianDouble(std::vector<uint8_t>& out, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) out.push_back(static_cast<uint8_t>(bits & 0xff));
}

}  // namespace

CMLab::CMLab(double L, double a, double b, const std::string& illuminant,
             const std::string& observer) {
  Constructor(L, a, b, illuminant, observer);
}
CMLab::CMLab(std::span<const uint8_t> bytes) { Constructor(bytes); }
CMLab::CMLab(std::string_view text) { Constructor(text); }
CMLab::CMLab(const Json* json) { Constructor(json); }

void CMLab::Constructor(double L, double a, double b, const std::string& illuminant,
                        const std::string& observer) {
  CMColor::Constructor({L, a, b}, "Lab");
  mIlluminant = illuminant;
  mObserver = observer;
}

void CMLab::Constructor(const CMLab* other) {
  if (other == nullptr) throw NilObjectError("CMLab: no colour to copy");
  Constructor(other->L(), other->a(), other->b(), other->Illuminant(), other->Observer());
  MeasurementMode = other->MeasurementMode;
  DeviceName = other->DeviceName;
  DeviceSN = other->DeviceSN;
  DRMProtected = other->DRMProtected;
  Comment = other->Comment;
}

void CMLab::Constructor(std::span<const uint8_t> bytes) {
  // Any size other than 24 returns before anything is stored, so a new record stays without
  // coordinates or colour space. This form never sets the illuminant or observer.
  if (bytes.size() != kByteFormSize) return;
  CMColor::Constructor(
      {ReadLittleEndianDouble(bytes.subspan(0, 8)), ReadLittleEndianDouble(bytes.subspan(8, 8)),
       ReadLittleEndianDouble(bytes.subspan(16, 8))},
      "Lab");
}

void CMLab::Constructor(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // The last field runs to the end of the text, so there is always at least one field: empty text
  // gives one field and "\0\0" gives three empty ones. A wrong count still reaches the final call
  // and stores 0, 0, 0.
  for (;;) {
    const size_t nul = text.find('\0', start);
    fields.push_back(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  double values[3] = {0, 0, 0};
  if (fields.size() == 3 || fields.size() == 4) {
    // first is 1 when a name leads four fields; with three fields, name keeps whatever it held
    // before.
    const size_t first = fields.size() - 3;
    if (first == 1) name = text::Trim(fields[0]);
    // Written with "." whatever the host's locale, so read the same way.
    for (size_t i = 0; i < 3; ++i) values[i] = text::ReadDecimal(fields[first + i]);
  }
  Constructor(values[0], values[1], values[2], "D50", "2");
}

double CMLab::L() const { return CoordinateValue(Coordinates, 0); }
void CMLab::L(double value) { CoordinateRef(Coordinates, 0) = value; }
double CMLab::a() const { return CoordinateValue(Coordinates, 1); }
void CMLab::a(double value) { CoordinateRef(Coordinates, 1) = value; }
double CMLab::b() const { return CoordinateValue(Coordinates, 2); }
void CMLab::b(double value) { CoordinateRef(Coordinates, 2) = value; }

void CMLab::Constrain() {
  // std::max(bound, x) keeps the bound for a NaN x, so a NaN becomes the lower bound.
  L(std::min(std::max(0.0, L()), 100.0));
  a(std::min(std::max(-128.0, a()), 128.0));
  b(std::min(std::max(-128.0, b()), 128.0));
}

void CMLab::Limit() {
  // Each test is false for a NaN, so nothing is written for it. a* and b* stop at 127, so 127.5
  // becomes 127, where Constrain keeps it.
  if (L() < 0) L(0);
  if (L() > 100) L(100);
  if (a() < -128) a(-128);
  if (a() > 127) a(127);
  if (b() < -128) b(-128);
  if (b() > 127) b(127);
}

RGBColor CMLab::Contrastcolor() const {
  // The test is strictly above 70, so L* 70 itself gets the light colour.
  return L() > 70 ? RGBColor{10, 10, 10} : RGBColor{245, 245, 245};
}

std::vector<uint8_t> CMLab::MemoryBlockValue() const {
  std::vector<uint8_t> out;
  out.reserve(kByteFormSize);
  for (double v : {L(), a(), b()}) AppendLittleEndianDouble(out, v);
  return out;
}

std::string CMLab::toDictionaryString() const {
  // A blank name becomes "Untitled", but a non-blank one is written untrimmed; the text
  // constructor trims it when reading.
  std::string out = text::Trim(name).empty() ? std::string("Untitled") : name;
  for (double v : {L(), a(), b()}) {
    out += '\0';
    out += text::FormatNumber(v);
  }
  return out;
}

std::string CMLab::roundedText() const {
  // FormatNumber writes a negative zero as "0".
  return text::FormatNumber(std::round(L())) + " " + text::FormatNumber(std::round(a())) + " " +
         text::FormatNumber(std::round(b()));
}

// Ignores the channel and never reads the coordinates, so it also works on a record without them.
std::shared_ptr<cmDensity> CMLab::getDensity_OLD(const std::string& /*channel*/) const {
  return nullptr;
}

}  // namespace tolvane

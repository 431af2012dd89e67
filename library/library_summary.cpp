// The library summary: names and CIELAB values of a library's colours, optionally filtered.

#include "library/library_summary.h"

#include <algorithm>
#include <cmath>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "library/spot_color_library.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// Colours copied between two yields: a hand-over of the baton costs more than copying hundreds
// (and copies of several summaries taking turns colour by colour took a hand-over each).
constexpr size_t kColoursPerYield = 256;
// Colours written before the text's whole length is guessed from theirs and reserved (or told
// to the sink), so that a summary of a hundred megabytes is not copied as it grows.
constexpr size_t kColoursToMeasure = 256;
// The size of the pieces handed to a sink.
constexpr size_t kPieceBytes = 1 << 20;

}  // namespace

std::unique_ptr<LibrarySummary> LibrarySummary::Take(const SpotColorLibrary& library,
                                                     std::string_view filter,
                                                     const std::string& illuminant,
                                                     const std::string& observer,
                                                     const std::function<bool()>& abandoned) {
  AssertBatonHeldShared();
  // The list as it is now, walked while this yields: a delete, a reload or a rename beside it
  // changes the library's list, not this one, so no colour is stepped over.
  const std::vector<std::shared_ptr<CMColor>> snapshot = library.Colors;
  const std::string f = text::ToLower(text::Trim(filter));
  std::unique_ptr<LibrarySummary> summary(new LibrarySummary());
  summary->out_ = "{\"library\":" + JsonStringText(library.name());
  if (!f.empty()) summary->out_ += ",\"filter\":" + JsonStringText(f);
  summary->out_ += ",\"colors\":[";
  summary->head_size_ = summary->out_.size();
  summary->entries_.reserve(snapshot.size());
  for (size_t i = 0; i < snapshot.size(); ++i) {
    if (i % kColoursPerYield == 0) Yield();
    if (i % kColoursPerStep == kColoursPerStep - 1 && abandoned && abandoned())
      throw SummaryAbandoned("the summary's request was abandoned");
    const CMColor& color = *snapshot[i];
    if (!f.empty() && text::ToLower(text::Trim(color.name)).find(f) == std::string::npos &&
        text::ToLower(color.Comment).find(f) == std::string::npos) {
      continue;
    }
    std::shared_ptr<CMLab> converted;
    const CMLab* lab = dynamic_cast<const CMLab*>(&color);
    if (!lab) {
      auto* spectral = dynamic_cast<cmSpectral*>(snapshot[i].get());
      if (!spectral) throw TypeMismatchError("A library colour is neither Lab nor spectral");
      converted = spectral->ToLab(illuminant, observer);
      lab = converted.get();
    }
    double L = lab->L(), a = lab->a(), b = lab->b();
    // Values that have no finite CIELAB (an infinity another program wrote, a spectrum too large
    // to weigh) list as a colour without values: the text of the summary cannot hold them.
    if (!std::isfinite(L) || !std::isfinite(a) || !std::isfinite(b)) L = a = b = kNoValue;
    std::vector<Style>& styles = summary->styles_;
    if (styles.empty() || styles.back().illuminant != lab->Illuminant() ||
        styles.back().observer != lab->Observer() || styles.back().mode != lab->MeasurementMode) {
      styles.push_back({lab->Illuminant(), lab->Observer(), lab->MeasurementMode});
    }
    summary->names_ += color.name;
    summary->entries_.push_back({L, a, b, static_cast<uint32_t>(color.name.size()),
                                 static_cast<uint32_t>(styles.size() - 1)});
  }
  return summary;
}

size_t LibrarySummary::GuessSize() const {
  if (next_ == 0) return out_.size();
  const size_t written = written_size_ + out_.size();
  const size_t names = name_at_;  // of the colours written
  const size_t beside = written - head_size_ - names;
  const size_t per_colour = (beside + next_ - 1) / next_;
  const size_t guess = head_size_ + names_.size() + per_colour * entries_.size() + 2;
  return guess + guess / 16;
}

bool LibrarySummary::WriteStep(const SpotColorLibrary::SummarySink& sink) {
  if (written_) return true;
  const size_t end = std::min(entries_.size(), next_ + kColoursPerStep);
  for (; next_ < end; ++next_) {
    if (next_ == kColoursToMeasure) {
      expected_size_ = GuessSize();
      if (!sink) out_.reserve(expected_size_);
    }
    if (sink && out_.size() >= kPieceBytes) {
      if (expected_size_ == 0) expected_size_ = GuessSize();
      written_size_ += out_.size();
      sink(std::move(out_), expected_size_);
      out_ = std::string();
      out_.reserve(kPieceBytes + kPieceBytes / 8);
    }
    const Entry& entry = entries_[next_];
    const Style& style = styles_[entry.style];
    if (next_ != 0) out_ += ',';
    JsonObjectWriter object(out_, JsonNumberStyle::kFixed15);
    object.Add("name", std::string_view(names_).substr(name_at_, entry.name_size));
    object.Add("l", entry.L);
    object.Add("a", entry.a);
    object.Add("b", entry.b);
    object.Add("i", style.illuminant);
    object.Add("o", style.observer);
    object.Add("m", style.mode);
    object.Close();
    name_at_ += entry.name_size;
  }
  if (next_ < entries_.size()) return false;
  out_ += "]}";
  written_ = true;
  // The copy is done with; the text may still wait for its enciphering.
  std::vector<Entry>().swap(entries_);
  std::string().swap(names_);
  std::vector<Style>().swap(styles_);
  return true;
}

std::string SpotColorLibrary::LightWeightList(std::string_view filter,
                                              const std::string& illuminant,
                                              const std::string& observer,
                                              const std::function<bool()>& abandoned,
                                              const SummarySink& sink) {
  AssertBatonHeld();
  std::unique_ptr<LibrarySummary> summary =
      LibrarySummary::Take(*this, filter, illuminant, observer, abandoned);
  while (!summary->WriteStep(sink)) {
    if (abandoned && abandoned()) throw SummaryAbandoned("the summary's request was abandoned");
  }
  return summary->TakeRest();
}

}  // namespace tolvane

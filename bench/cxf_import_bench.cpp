// CxF3 import of a generated file of 10,000 objects with 36-value reflectance spectra, all
// measured under one set of conditions, three ways in one run so that their ratios hold on any
// machine: pugixml's bare parse of the file (the floor any reader stands on), CxF3::ImportCxF
// (the reader alone), and SpotColorLibrary::ImportCXF (a new library file with every colour).
// The goals: the reader within 2 times the bare parse, the library import within 20 times.
// bench_links: library cxf foundation platform_files platform_sysinfo pugixml
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
// The baseline is the third-party parser itself, so this program alone includes it directly.
#include <pugixml.hpp>
#include <string>

#include "cxf/cxf3.h"
#include "library/spot_color_library.h"
#include "platform/files/temp_folder.h"
#include "platform/sysinfo/allocator.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

constexpr int kObjects = 10'000;

void WriteFile(const std::filesystem::path& file, int objects) {
  std::ofstream out(file);
  out << R"(<?xml version="1.0" encoding="UTF-8"?>
<cc:CxF xmlns:cc="urn:tolvane:bench:cxf3">
  <cc:FileInformation><cc:Creator>bench</cc:Creator></cc:FileInformation>
  <cc:Resources>
    <cc:ObjectCollection>
)";
  for (int i = 0; i < objects; ++i) {
    out << "      <cc:Object ObjectType=\"Standard\" Name=\"Colour " << i << "\" Id=\"o" << i
        << "\" GUID=\"" << std::hex << (0x10000000 + i) << std::dec
        << "\">\n        <cc:ColorValues><cc:ReflectanceSpectrum ColorSpecification=\"CS\">";
    for (int w = 0; w < 36; ++w)
      out << (w ? " " : "") << 0.05 + 0.9 * ((i * 7 + w * 13) % 36) / 35.0;
    out << "</cc:ReflectanceSpectrum></cc:ColorValues>\n      </cc:Object>\n";
  }
  out << R"(    </cc:ObjectCollection>
    <cc:ColorSpecificationCollection>
      <cc:ColorSpecification Id="CS">
        <cc:TristimulusSpec><cc:Illuminant>D50</cc:Illuminant><cc:Observer>2_Degree</cc:Observer></cc:TristimulusSpec>
        <cc:MeasurementSpec>
          <cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>
          <cc:WavelengthRange StartWL="380" Increment="10"/>
          <cc:Device><cc:Model>Bench</cc:Model><cc:SerialNumber>1</cc:SerialNumber></cc:Device>
        </cc:MeasurementSpec>
      </cc:ColorSpecification>
    </cc:ColorSpecificationCollection>
  </cc:Resources>
</cc:CxF>
)";
}

// One generated file for the whole run, in a shared data folder of its own.
class BenchFiles {
 public:
  BenchFiles() {
    // The server's allocator policy, for the reader and the bare parse alike.
    sysinfo::TuneAllocatorForServing();
    ::setenv("TOLVANE_SHARED_DATA", folder_.path().c_str(), 1);
    BatonHolder hold;  // the store runs under the baton
    SpotColorLibrary::Init("Tolvane Server");
    WriteFile(file_, kObjects);
  }
  const std::filesystem::path& file() const { return file_; }

 private:
  files::TempFolder folder_{"cxf-bench"};
  std::filesystem::path file_ = folder_.path() / "colours.cxf";
};

const BenchFiles& Files() {
  static const BenchFiles* const files = new BenchFiles();
  return *files;
}

void Finish(benchmark::State& state, size_t colours) {
  if (colours != static_cast<size_t>(kObjects)) state.SkipWithError("colours lost");
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(Files().file()));
}

// The file read and parsed into a tree, with the options the reader's parse uses.
void BM_PugixmlBareParse(benchmark::State& state) {
  const std::filesystem::path& file = Files().file();
  size_t colours = 0;
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi |
                                         pugi::parse_doctype))
      state.SkipWithError("parse failed");
    colours = doc.document_element()
                  .first_element_by_path("cc:Resources/cc:ObjectCollection")
                  .select_nodes("cc:Object")
                  .size();
  }
  Finish(state, colours);
}

void BM_ImportCxF(benchmark::State& state) {
  const std::filesystem::path& file = Files().file();
  size_t colours = 0;
  for (auto _ : state) colours = CxF3::ImportCxF(file).size();
  Finish(state, colours);
}

void BM_ImportIntoNewLibrary(benchmark::State& state) {
  const std::filesystem::path& file = Files().file();
  size_t colours = 0;
  BatonHolder hold;  // the store runs under the baton, as a request holds it
  for (auto _ : state) {
    std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::ImportCXF(file);
    colours = library ? library->Colors.size() : 0;
    state.PauseTiming();
    if (library) library->Delete();
    state.ResumeTiming();
  }
  Finish(state, colours);
}

BENCHMARK(BM_PugixmlBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCxF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoNewLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

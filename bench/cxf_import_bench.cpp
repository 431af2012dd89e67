// CxF3 import: colours per second read by CxF3::ImportCxF from a generated file of 10,000
// objects with 36-value reflectance spectra, all measured under one set of conditions.
// bench_links: cxf foundation platform_files
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cxf/cxf3.h"
#include "platform/files/temp_folder.h"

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

void BM_ImportCxF(benchmark::State& state) {
  files::TempFolder folder("cxf-bench");
  const std::filesystem::path file = folder.path() / "colours.cxf";
  WriteFile(file, static_cast<int>(state.range(0)));
  size_t colours = 0;
  for (auto _ : state) colours = CxF3::ImportCxF(file).size();
  if (colours != static_cast<size_t>(state.range(0))) state.SkipWithError("colours lost");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

BENCHMARK(BM_ImportCxF)->Arg(kObjects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

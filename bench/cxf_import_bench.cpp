// CxF3 import of a generated file of 10,000 objects with 36-value reflectance spectra, all
// measured under one set of conditions, in one run so that their ratios hold on any machine:
// pugixml's bare parse of the file (the floor any reader stands on), CxF3::ImportCxF (the reader
// alone), SpotColorLibrary::ImportCXF (a new library file with every colour), and the library
// file's own floor: libsqlcipher alone writing the import's rows into a new file.
// The goals: the reader within 2 times the bare parse, the library import within 20 times.
// bench_links: library cxf foundation platform_files platform_sysinfo pugixml
#include <benchmark/benchmark.h>
#include <stdlib.h>

// The raw library for the floor; the library store reaches it the same way.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
// The baseline is the third-party parser itself, so this program alone includes it directly.
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "cxf/cxf3.h"
#include "library/library_files.h"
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
  constexpr unsigned kOptions =
      pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str(), kOptions)) state.SkipWithError("parse failed");
  }
  // The objects are counted once, outside the measured loop: the baseline is the parse alone.
  pugi::xml_document doc;
  doc.load_file(file.c_str(), kOptions);
  Finish(state, doc.document_element()
                    .first_element_by_path("cc:Resources/cc:ObjectCollection")
                    .select_nodes("cc:Object")
                    .size());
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

// One row of the colors table as the import wrote it.
struct Row {
  std::string id;
  std::string name;
  int64_t type = 0;
  std::string data;
};

sqlite3* OpenKeyed(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  const std::string& key = LibraryKey();
  if (sqlite3_key(db, key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The rows of one import of the benchmark file, read back from its library file.
std::vector<Row> ImportedRows() {
  // Files() takes the baton itself the first time.
  const std::filesystem::path& file = Files().file();
  BatonHolder hold;
  std::shared_ptr<SpotColorLibrary> library = SpotColorLibrary::ImportCXF(file);
  std::vector<Row> rows;
  if (!library) return rows;
  if (sqlite3* db = OpenKeyed(library->file(), SQLITE_OPEN_READONLY)) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "select id, name, type, data from colors order by rowid", -1,
                           &select, nullptr) == SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) {
        auto text = [&](int column) {
          const unsigned char* value = sqlite3_column_text(select, column);
          return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        rows.push_back({text(0), text(1), sqlite3_column_int64(select, 2), text(3)});
      }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  library->Delete();
  return rows;
}

bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The floor of any import into a library file: a new file with the library key, its
// synchronous setting and its tables, and the import's rows (ready-made texts) inserted in one
// transaction, through libsqlcipher and nothing else.
void BM_RawSqlcipherInsert(benchmark::State& state) {
  static const std::vector<Row>* const rows = new std::vector<Row>(ImportedRows());
  const std::filesystem::path file = Files().file().parent_path() / "raw-floor.db";
  std::filesystem::remove(file);
  size_t inserted = 0;
  for (auto _ : state) {
    sqlite3* db = OpenKeyed(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_stmt* insert = nullptr;
    bool ok =
        db != nullptr && Execute(db, "pragma synchronous = EXTRA") && Execute(db, "begin") &&
        Execute(db,
                "create table version ( vers integer ); insert into version (vers) values "
                "(1); create table colors (rowid integer primary key, id text, name text, "
                "data text, type integer); insert into version (vers) values (1)") &&
        sqlite3_prepare_v2(db, "insert into colors (id, name, type, data) values (?, ?, ?, ?)", -1,
                           &insert, nullptr) == SQLITE_OK;
    inserted = 0;
    for (size_t i = 0; ok && i < rows->size(); ++i) {
      const Row& row = (*rows)[i];
      sqlite3_bind_text(insert, 1, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, row.type);
      sqlite3_bind_text(insert, 4, row.data.data(), static_cast<int>(row.data.size()),
                        SQLITE_STATIC);
      ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
      if (ok) ++inserted;
    }
    sqlite3_finalize(insert);
    ok = ok && Execute(db, "commit");
    sqlite3_close(db);
    if (!ok) state.SkipWithError("raw insert failed");
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  Finish(state, inserted);
}

BENCHMARK(BM_PugixmlBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCxF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoNewLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqlcipherInsert)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

// Cost of reading administration requests: the largest body the endpoint accepts
// (1 MiB) in its two worst shapes, a small everyday request, the response writer and
// the comma-text codec.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/AdminEnvelope.h"
#include "protocol/CommaText.h"

using namespace bv::protocol;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// type and data are pasted in unescaped, so callers pass XML that is already formed.
std::string envelope(std::string_view type, std::string_view data) {
  std::string s =
      "<?xml version=\"1.0\"?>\r\n<message><type>request</type><adminlogindata><username>root"
      "</username><password>s3cret</password></adminlogindata><requestType>";
  s += type;
  s += "</requestType><data>";
  s += data;
  s += "</data></message>\r\n";
  return s;
}

// One list field holding ~1 MiB of comma text (folders with blanks, so items are quoted).
std::string bigListRequest() {
  std::string list;
  // The list grows until it reaches kMiB - 300, leaving room for the envelope so the body stays
  // near 1 MiB. Each item has a blank and is quoted, for example "/srv/data/folder 0/".
  for (int i = 0; list.size() < kMiB - 300; ++i) {
    if (i) list += ',';
    list += "\"/srv/data/folder " + std::to_string(i) + "/\"";
  }
  return envelope("SET_ADMIN_FOLDERS", "<adminUsername>ops</adminUsername><adminFolders>" + list +
                                           "</adminFolders>");
}

// ~1 MiB of small elements the reader must walk past (unknown ones, ignored).
std::string manyElementsRequest() {
  std::string data = "<adminUsername>ops</adminUsername><adminFolders>/srv/</adminFolders>";
  while (data.size() < kMiB - 300) data += "<x>y</x>";
  return envelope("SET_ADMIN_FOLDERS", data);
}

// A failed parse marks the run with the parser's failure text. Throughput is iterations times body
// size.
void parseBody(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    ParsedRequest p = AdminEnvelope::parseRequest(body);
    if (!p.ok()) state.SkipWithError(p.failure.c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_ParseRequest_1MiB_OneListField(benchmark::State& state) {
  // The function static builds the 1 MiB body once, outside the timed loop, for every run of this
  // benchmark.
  static const std::string body = bigListRequest();
  parseBody(state, body);
}
BENCHMARK(BM_ParseRequest_1MiB_OneListField)->Unit(benchmark::kMillisecond);

void BM_ParseRequest_1MiB_ManyElements(benchmark::State& state) {
  static const std::string body = manyElementsRequest();
  parseBody(state, body);
}
BENCHMARK(BM_ParseRequest_1MiB_ManyElements)->Unit(benchmark::kMillisecond);

void BM_ParseAndSplit_1MiB_List(benchmark::State& state) {
  static const std::string body = bigListRequest();
  for (auto _ : state) {
    ParsedRequest p = AdminEnvelope::parseRequest(body);
    // The timing includes splitting the comma text of adminFolders into items on top of the parse.
    auto items = p.request->getList(Field::adminFolders);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseAndSplit_1MiB_List)->Unit(benchmark::kMillisecond);

void BM_ParseRequest_GetFtpStatus(benchmark::State& state) {
  static const std::string body = envelope("GET_FTP_STATUS", "<serverName>Default</serverName>");
  parseBody(state, body);
}
BENCHMARK(BM_ParseRequest_GetFtpStatus);

void BM_BuildResponse_GetFtpStatus(benchmark::State& state) {
  BVData status(MessageType::GET_FTP_STATUS, false);
  status.setBool(Field::serverRunning, true);
  status.setNumber(Field::clientCount, 2);
  status.setNumber(Field::downloadBytes, 1048576);
  status.setNumber(Field::uploadBytes, 0);
  // Only the writer is timed; the status with its four fields is built once above.
  for (auto _ : state) benchmark::DoNotOptimize(AdminEnvelope::buildResponse(status));
}
BENCHMARK(BM_BuildResponse_GetFtpStatus);

void BM_CommaTextRoundTrip_10kItems(benchmark::State& state) {
  std::vector<std::string> items;
  for (int i = 0; i < 10000; ++i) items.push_back("/srv/a folder/" + std::to_string(i));
  // Each iteration joins the 10000 paths, each with a blank, into comma text and splits that text
  // back.
  for (auto _ : state) benchmark::DoNotOptimize(CommaText::split(CommaText::join(items)));
}
BENCHMARK(BM_CommaTextRoundTrip_10kItems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Fuzzes the administration envelope: request parsing with its comma-text values, the
// response writer and the client's response reader. Checks that what parses survives a
// write and a second read unchanged, and that comma text re-joins to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/AdminEnvelope.h"
#include "protocol/CommaText.h"

using namespace bv::protocol;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkCommaText(std::string_view text) {
  const auto items = CommaText::split(text);
  check(CommaText::split(CommaText::join(items)) == items);
  for (const auto& item : items) {
    const auto inner = CommaText::split(item);  // record lists nest
    check(CommaText::split(CommaText::join(inner)) == inner);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const ParsedRequest p = AdminEnvelope::parseRequest(body);
  check(p.ok() == p.failure.empty());
  if (p.ok() && !p.request->declaration().empty()) {
    const BVData& req = *p.request;
    for (std::size_t i = 0; i < req.count(); ++i) checkCommaText(req.valueAt(i));

    const auto again = AdminEnvelope::buildRequest(p.userName, p.password, req);
    check(again.has_value());
    const ParsedRequest q = AdminEnvelope::parseRequest(*again);
    check(q.ok() && q.userName == p.userName && q.password == p.password);
    check(q.request->typeName() == req.typeName());
    for (std::size_t i = 0; i < req.count(); ++i) check(q.request->valueAt(i) == req.valueAt(i));

    // A response of the same type carrying the request's values as text.
    BVData resp(req.typeName(), false);
    for (std::size_t i = 0; i < resp.count(); ++i) {
      resp.setValueAt(i, req.count() ? req.valueAt(i % req.count()) : p.password);
    }
    const std::string out = AdminEnvelope::buildResponse(resp);
    const BVData back = AdminEnvelope::parseResponse(out);
    check(back.typeName() == resp.typeName());
    for (std::size_t i = 0; i < resp.count(); ++i) check(back.valueAt(i) == resp.valueAt(i));
  }

  const BVData r = AdminEnvelope::parseResponse(body);
  (void)AdminEnvelope::buildResponse(r);
  checkCommaText(body.substr(0, 4096));
  return 0;
}

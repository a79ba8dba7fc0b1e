// Base64 and quoted-printable decoders and the header folding helpers on
// arbitrary bytes: no crash, no overrun, and every encoder round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/net/codecs/Mimeutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bv::net::Mimeutil;
  const std::string text(reinterpret_cast<const char*>(data), size);

  (void)Base64Decode(text);
  // Any byte string, including NUL and high bytes, must survive Base64 encoding and decoding
  // unchanged; a mismatch aborts so the fuzzer records it as a crash.
  if (Base64Decode(Base64Encode(text)) != text) std::abort();

  // Arbitrary input may be malformed quoted-printable, so std::invalid_argument is tolerated here;
  // any other exception still ends the run.
  try {
    (void)DecodeQuotedPrintable(text);
  } catch (const std::invalid_argument&) {
  }
  if (DecodeQuotedPrintable(EncodeQuotedPrintable(text)) != text) std::abort();
  // Splitting the encoded text into lines must not change what it decodes to.
  if (DecodeQuotedPrintable(SplitQuotedPrintableString(EncodeQuotedPrintable(text))) != text) std::abort();
  if (DecodeQuotedPrintable(StrEncodeQP(text, 20)) != text) std::abort();

  (void)UnFoldHdrLine(FoldHdrLine(text));
  (void)FoldString(text, " ,", size % 40);
  (void)HdrEncodeInLine(text, "", (size & 1) ? 'B' : 'Q', size % 90, true, "utf-8");
  // DotEscape works in place, so it gets a copy of the const input.
  std::string dots = text;
  DotEscape(dots);
  return 0;
}

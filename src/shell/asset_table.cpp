/*
 * Looks up embedded files and script digests by request path and unpacks the files. Both lookups
 * hash the path to a single slot and then compare the path stored there, because the hash also
 * yields a slot for paths that are not in the table. A file's bytes are decompressed on each
 * fetch, and nothing is cached or changed, so the table needs no lock.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace clw::shell {

std::uint64_t PerfectHashIndex::hash(std::uint64_t hash_key, std::string_view key) {
  // FNV-1a over the key's bytes, seeded with the table's hash key.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ hash_key;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Splits the hash into 16 bits for the bucket and two 24-bit factors. With h = 0x0005000002000003,
// 4 pairs and 10 slots, the bucket is 5 % 4 = 1, f1 is 2 and f2 is 3; a pair of d1 = 4 and d2 = 1
// then gives (8 + 3 + 1) % 10 = slot 2. The 32-bit by 24-bit product cannot overflow 64 bits.
// Callers check for empty displacements first, as `pairs` would be a zero divisor.
std::size_t PerfectHashIndex::slot_for(std::string_view key, std::size_t slot_count) const {
  const std::uint64_t h = hash(hash_key, key);
  const std::size_t pairs = displacements.size() / 2;
  const std::size_t bucket = static_cast<std::size_t>((h >> 48) % pairs);
  const std::uint64_t f1 = (h >> 24) & 0xffffff, f2 = h & 0xffffff;
  const std::uint64_t d1 = displacements[2 * bucket], d2 = displacements[2 * bucket + 1];
  return static_cast<std::size_t>((d1 * f1 + f2 + d2) % slot_count);
}

std::optional<std::vector<std::uint8_t>> AssetTable::fetch(std::string_view path) const {
  if (entries_.empty() || index_.displacements.empty()) return std::nullopt;
  const auto& entry = entries_[index_.slot_for(path, entries_.size())];
  if (entry.path != path) return std::nullopt;
  return brotli_decompress(entry.stored);
}

std::vector<CspDigest> AssetTable::digests_for_page(std::string_view path) const {
  std::vector<CspDigest> digests(script_digests_.begin(), script_digests_.end());
  if (!pages_.empty() && !page_index_.displacements.empty()) {
    const auto& page = pages_[page_index_.slot_for(path, pages_.size())];
    // An unknown page still gets the shared script digests, just none of its own.
    if (page.path == path) digests.insert(digests.end(), page.digests.begin(), page.digests.end());
  }
  return digests;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::uint8_t chunk[64 * 1024];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                      &next_out, nullptr);
    // `next_out` has moved past the bytes written in this round, so only those are appended, also
    // when the round ends in an error.
    out.insert(out.end(), chunk, next_out);
    // Bytes left over after the end of the stream make the whole result invalid.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ended before it was complete
  }
}

}  // namespace clw::shell

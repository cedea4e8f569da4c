// The embedded web files: a read-only table compiled into the executable that maps each request
// path to one brotli stream, with the SHA-256 digests of the page's scripts. The table only
// refers to constant data; every fetch decompresses anew into a buffer that the caller owns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace clw::shell {

// A perfect hash fixed at build time: `hash_key` seeds the hash, which picks one displacement pair,
// which with the hash picks the one slot a key can be in.
struct PerfectHashIndex {
  std::uint64_t hash_key = 0;
  std::span<const std::uint32_t> displacements;  // pairs: d1, d2, d1, d2, ...

  // The slot that `key` would occupy among `slot_count` slots (`slot_count` > 0).
  std::size_t slot_for(std::string_view key, std::size_t slot_count) const;
  static std::uint64_t hash(std::uint64_t hash_key, std::string_view key);
};

struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // one complete brotli stream
};

enum class CspDigestKind { script, style };

struct CspDigest {
  CspDigestKind kind;
  std::string_view text;  // 'sha256-<base64>'
};

struct PageDigests {
  std::string_view path;
  std::span<const CspDigest> digests;
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(PerfectHashIndex index, std::span<const AssetEntry> entries, std::span<const CspDigest> script_digests,
             std::span<const std::uint32_t> page_displacements, std::span<const PageDigests> pages)
      : index_(index), entries_(entries), script_digests_(script_digests),
        page_index_{index.hash_key, page_displacements}, pages_(pages) {}

  // The decompressed bytes of the file at `path` (exact match), or nothing.
  std::optional<std::vector<std::uint8_t>> fetch(std::string_view path) const;
  // Every entry with its stored (compressed) bytes.
  std::span<const AssetEntry> list() const { return entries_; }
  // The script digests followed by the page's own digests.
  std::vector<CspDigest> digests_for_page(std::string_view path) const;

 private:
  PerfectHashIndex index_;
  std::span<const AssetEntry> entries_;
  std::span<const CspDigest> script_digests_;
  PerfectHashIndex page_index_;
  std::span<const PageDigests> pages_;
};

// Decompresses one whole brotli stream; nothing when it is not a valid, complete stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace clw::shell

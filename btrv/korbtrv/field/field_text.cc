// Text fields: the standard form (NUL-terminated, blank fill) and the
// terminated, counted, blank-padded and full-width-padded forms, cut at the
// field end without ever splitting a double-byte character.
#include <algorithm>
#include <cstring>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/field/field_internal.h"

namespace kor::field_internal {
namespace {

constexpr BYTE kBlank = 0x20;
constexpr BYTE kWideBlank[2] = {0x81, 0x40};  // full-width blank of code page 932

enum TextForm : USHORT { kCounted = 10, kTerminated = 11, kBlankPadded = 20, kWidePadded = 21 };

// Length of a character at text[i] within length bytes.
std::size_t CharacterAt(const BYTE* text, std::size_t i, std::size_t length) {
  return iskanji(text[i]) && i + 1 < length && iskanji2(text[i + 1]) ? 2 : 1;
}

std::size_t TerminatedLength(const BYTE* in, std::size_t leng) {
  const void* nul = std::memchr(in, 0, leng);
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const BYTE*>(nul) - in) : leng;
}

// The field without its trailing blanks, full-width ones counted in whole
// characters (the fill of an odd remainder is a single blank).
std::size_t WithoutWideBlanks(const BYTE* in, std::size_t leng) {
  const std::size_t end = TerminatedLength(in, leng);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < end;) {
    const std::size_t width = CharacterAt(in, i, end);
    const bool wideBlank = width == 2 && in[i] == kWideBlank[0] && in[i + 1] == kWideBlank[1];
    if (!wideBlank && !(width == 1 && in[i] == kBlank)) kept = i + width;
    i += width;
  }
  return kept;
}

}  // namespace

std::size_t CutLength(const BYTE* text, std::size_t length, std::size_t room) {
  std::size_t i = 0;
  while (i < length) {
    const std::size_t width = CharacterAt(text, i, length);
    if (i + width > room) break;
    i += width;
  }
  return i;
}

std::size_t WithoutLoneLead(const BYTE* text, std::size_t length) {
  std::size_t i = 0;
  std::size_t last = 0;
  while (i < length) {
    last = i;
    i += CharacterAt(text, i, length);
  }
  return length > 0 && i - last == 1 && iskanji(text[last]) ? last : length;
}

void EncodeText(PBYTE out, const char* text, USHORT xtype, USHORT leng, std::size_t* significant) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text);
  const std::size_t length = std::strlen(text);
  switch (xtype) {
    case kCounted: {
      if (leng == 0) break;
      const std::size_t room = std::min<std::size_t>(leng - 1u, 0xFF);
      const std::size_t kept = CutLength(bytes, length, room);
      std::memset(out, kBlank, leng);
      out[0] = static_cast<BYTE>(kept);
      std::memcpy(out + 1, bytes, kept);
      if (kept + 1 < leng) out[kept + 1] = 0;
      *significant = kept + 1;
      return;
    }
    case kBlankPadded:
    case kWidePadded: {
      const std::size_t kept = CutLength(bytes, length, leng);
      std::memcpy(out, bytes, kept);
      std::size_t at = kept;
      if (xtype == kWidePadded) {
        for (; at + 2 <= leng; at += 2) std::memcpy(out + at, kWideBlank, 2);
      }
      std::memset(out + at, kBlank, leng - at);
      *significant = leng;
      return;
    }
    default: {
      // Standard and terminated forms: the text and its terminator when they
      // fit, else as many whole characters as fit with a terminator where
      // the cut falls in the middle of a double-byte character.
      const std::size_t kept = CutLength(bytes, length, leng);
      std::memset(out, xtype == kTerminated ? 0 : kBlank, leng);
      std::memcpy(out, bytes, kept);
      if (kept < leng) out[kept] = 0;
      *significant = std::min<std::size_t>(kept + 1, leng);
      return;
    }
  }
  *significant = 0;
}

void DecodeText(const BYTE* in, USHORT xtype, USHORT leng, TextOut& out) {
  const auto view = [in](std::size_t from, std::size_t length) {
    return std::string_view(reinterpret_cast<const char*>(in) + from, length);
  };
  switch (xtype) {
    case kTerminated:
      out.Put(view(0, TerminatedLength(in, leng)));
      return;
    case kCounted:
      if (leng > 0) out.Put(view(1, TerminatedLength(in + 1, std::min<std::size_t>(in[0], leng - 1u))));
      return;
    case kBlankPadded: {
      std::size_t end = TerminatedLength(in, leng);
      while (end > 0 && in[end - 1] == kBlank) --end;
      out.Put(view(0, end));
      return;
    }
    case kWidePadded:
      out.Put(view(0, WithoutWideBlanks(in, leng)));
      return;
    default: {
      // Trailing blanks go only from a field without a terminator: blanks in
      // front of a terminator belong to the text.
      std::size_t end = TerminatedLength(in, leng);
      if (end == leng) {
        while (end > 0 && in[end - 1] == kBlank) --end;
      }
      out.Put(view(0, end));
      return;
    }
  }
}

}  // namespace kor::field_internal

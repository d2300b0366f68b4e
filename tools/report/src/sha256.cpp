// SPDX-License-Identifier: MIT
#include "report/sha256.h"

namespace KAVRA::REPORT {
namespace {

// Computes SHA-256 digests of data in memory and, separately, spells bytes as base64. Sha256
// passes whole 64-byte chunks straight from the input to Compress, then pads the remainder in a
// local buffer, so only the last partial chunk is copied. Compress folds each chunk into the state
// it is given, so chunks must go in in order. Words are put together and taken apart by shifts,
// which makes the result independent of the host's byte order.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// nBits must lie between 1 and 31, as a shift by 32 is undefined; the callers use 2 to 25.
std::uint32_t Rotate(std::uint32_t n, int nBits) { return (n >> nBits) | (n << (32 - nBits)); }

void Compress(std::uint32_t (&anState)[8], const std::uint8_t* pbChunk)
{
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // The bytes are widened first: a plain uint8_t would promote to int, and shifting 0x80 or
        // more by 24 would run into the sign bit.
        w[i] = std::uint32_t{pbChunk[4 * i]} << 24 | std::uint32_t{pbChunk[4 * i + 1]} << 16 |
               std::uint32_t{pbChunk[4 * i + 2]} << 8 | pbChunk[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = anState[0], b = anState[1], c = anState[2], d = anState[3];
    std::uint32_t e = anState[4], f = anState[5], g = anState[6], h = anState[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds work on copies because their result is added to the state the chunk started from,
    // modulo 2^32.
    anState[0] += a;
    anState[1] += b;
    anState[2] += c;
    anState[3] += d;
    anState[4] += e;
    anState[5] += f;
    anState[6] += g;
    anState[7] += h;
}

} // namespace

std::array<std::uint8_t, 32> Sha256(std::string_view svData)
{
    std::uint32_t anState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* pb = reinterpret_cast<const std::uint8_t*>(svData.data());
    // For 150 bytes nWhole is 128, which leaves a tail of 22.
    std::size_t nWhole = svData.size() / 64 * 64;
    for (std::size_t i = 0; i < nWhole; i += 64)
        Compress(anState, pb + i);

    // The tail, the 0x80 marker and the bit length fill one or two last chunks.
    std::uint8_t abLast[128] = {};
    std::size_t nTail = svData.size() - nWhole;
    for (std::size_t i = 0; i < nTail; ++i)
        abLast[i] = pb[nWhole + i];
    abLast[nTail] = 0x80;
    // The marker and the length need 9 bytes, so a tail of 55 just fills one chunk (55 + 1 + 8)
    // and a tail of 56 needs a second.
    std::size_t nLast = nTail < 56 ? 64 : 128;
    std::uint64_t nBits = std::uint64_t{svData.size()} * 8;
    // The length is stored big-endian at the very end: 3 input bytes are 24 bits, so abLast[63] is
    // 0x18.
    for (std::size_t i = 0; i < 8; ++i)
        abLast[nLast - 1 - i] = static_cast<std::uint8_t>(nBits >> (8 * i));
    Compress(anState, abLast);
    if (nLast == 128)
        Compress(anState, abLast + 64);

    std::array<std::uint8_t, 32> abDigest{};
    // Byte 5 comes from word 1 shifted right by 16.
    for (std::size_t i = 0; i < 32; ++i)
        abDigest[i] = static_cast<std::uint8_t>(anState[i / 4] >> (24 - 8 * (i % 4)));
    return abDigest;
}

std::string Base64(const std::uint8_t* pb, std::size_t cb)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    strOut.reserve((cb + 2) / 3 * 4);
    for (std::size_t i = 0; i < cb; i += 3) {
        std::uint32_t n = std::uint32_t{pb[i]} << 16;
        if (i + 1 < cb)
            n |= std::uint32_t{pb[i + 1]} << 8;
        if (i + 2 < cb)
            n |= pb[i + 2];
        // n stays below 2^24, so the top index needs no mask. The single byte 0x4d gives indices
        // 19 and 16 and two pads: TQ==.
        strOut += kAlphabet[n >> 18];
        strOut += kAlphabet[(n >> 12) & 63];
        strOut += i + 1 < cb ? kAlphabet[(n >> 6) & 63] : '=';
        strOut += i + 2 < cb ? kAlphabet[n & 63] : '=';
    }
    return strOut;
}

} // namespace KAVRA::REPORT

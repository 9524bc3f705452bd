/*
 * Seeds one Mersenne Twister engine and draws numbers and identifiers from it. The first call of
 * instance() runs the constructor, which gathers a full state's worth of words from the random
 * device, else from getrandom, else from the clock, and mixes them through a seed_seq. uuid4
 * advances the same engine as the other draws, so reseeding it with a fixed value also fixes the
 * identifiers that follow.
 */
#include "util/Random.h"

#include "util/Time.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace HL {

namespace {

using SeedWords = std::array<std::uint32_t, std::mt19937::state_size>;

// True only when the whole array is filled; after a partial read the caller's next source starts
// again from the first byte.
bool readUrandom(SeedWords& words)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto* bytes = reinterpret_cast<char*>(words.data());
    std::size_t got = 0;
    while (got < sizeof(words)) {
        const ssize_t n = read(fd, bytes + got, sizeof(words) - got);
        if (n < 0 && errno == EINTR) continue;
        // Leaves the loop instead of returning, so that the descriptor is still closed on an error
        // or end of file.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got == sizeof(words);
}

bool readGetrandom(SeedWords& words)
{
    auto* bytes = reinterpret_cast<char*>(words.data());
    std::size_t got = 0;
    while (got < sizeof(words)) {
        // A signal can cut a large request short, so the loop asks again for the rest.
        const ssize_t n = getrandom(bytes + got, sizeof(words) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A missing or unreadable random device must not keep the daemon from starting: the
// kernel's own call serves instead, and failing that the clock at least varies the seed.
SeedWords seedWords()
{
    SeedWords words{};
    if (readUrandom(words) || readGetrandom(words)) return words;
    const std::int64_t now = nanotime();
    // Even words take the low half of the clock and odd words the high half; adding i makes words
    // of the same half differ.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(now >> (i % 2 * 32)) + i;
    return words;
}

} // namespace

Random::Random()
{
    const SeedWords words = seedWords();
    std::seed_seq seed(words.begin(), words.end());
    engine_.seed(seed);
}

Random& Random::instance()
{
    static Random random;
    return random;
}

std::int64_t Random::uniform(std::int64_t lo, std::int64_t hi)
{
    // The distribution requires its lower bound not to exceed the upper one.
    if (lo > hi) std::swap(lo, hi);
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(engine_);
}

std::string uuid4()
{
    Random& random = Random::instance();
    // Separate declarators are initialised in order, so a given seed yields the same identifier
    // each time.
    const std::uint32_t d1 = random.next(), d2 = random.next(), d3 = random.next(), d4 = random.next();
    char text[36];
    char* out = text;
    // Writes count digits, the first from the four bits ending at highBit: (d2, 11, 3) shifts by
    // 8, 4 and 0.
    auto digits = [&out](std::uint32_t word, int highBit, int count) {
        for (int shift = highBit - 3; count > 0; shift -= 4, --count) *out++ = hexDigit(word >> shift);
    };
    digits(d1, 31, 8);
    *out++ = '-';
    digits(d2, 31, 4);
    *out++ = '-';
    *out++ = '4';
    // Bits 15 to 12 of d2 go unused, as the fixed version digit takes their place.
    digits(d2, 11, 3);
    *out++ = '-';
    *out++ = hexDigit(((d3 >> 28) & 3) | 8);
    digits(d3, 27, 3);
    *out++ = '-';
    digits(d3, 15, 4);
    digits(d4, 31, 8);
    // The 32 digits and 4 hyphens fill the array with no terminating zero, so the length must be
    // passed.
    return std::string(text, sizeof(text));
}

} // namespace HL

// Regular-expression search in the shape of its caller: one RX_Search per
// record (start 0, the whole record, no registers) over generated records of
// about 100 bytes, counting the records that match, beside glibc's regexec in
// the C locale (REG_EXTENDED | REG_NOSUB with REG_STARTEND; the back-reference
// pattern in basic syntax) on the same records in the same run. Both patterns
// are compiled outside the timing. Every record must get the same answer from
// both, else the run fails. The two engines run in alternating slices of the
// records, each engine's time being the sum of its slices, so a change in the
// machine's load falls on both alike; the best of three such passes counts.
//
// Usage: regex_bench [--small | RECORDS]   (default 1,000,000; --small 20,000)
// Output: per workload the times and the match count, then a header line and
//   ratio <workload> <ours/glibc>   (time ratio; below 1 means ours is faster)
#include <regex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "regex/RX_Compiler.h"
#include "regex/RX_Matcher.h"
#include "regex/RX_Pattern.h"

namespace {

constexpr int64_t kDefaultRecords = 1000000;
constexpr int64_t kSmallRecords = 20000;
constexpr uint32_t kSeed = 20261227;
constexpr double kHitRate = 0.05;  // share of records given a planted match per workload
constexpr int kRepetitions = 3;    // best of, per engine and workload
constexpr int64_t kSlice = 1000;   // records per slice of one engine
constexpr size_t kRecordTarget = 100;

struct Workload {
    const char* name;
    const char* ours;  // our syntax
    const char* peer;  // glibc syntax
    int peerFlags;
    const char* plant;  // text planted into hit records
};

const Workload kWorkloads[] = {
    {"literal", "needle", "needle", REG_EXTENDED | REG_NOSUB, "needle"},
    {"class_prefix", "[0-9]{3}-[0-9]{4}", "[0-9]{3}-[0-9]{4}", REG_EXTENDED | REG_NOSUB,
     "555-0142"},
    {"alternation", "apple|banana|cherry", "apple|banana|cherry", REG_EXTENDED | REG_NOSUB,
     "banana"},
    {"backreference", "([a-z]+)=\\1;", "\\([a-z][a-z]*\\)=\\1;", REG_NOSUB, "key=key;"},
};

struct Records {
    std::string bytes;
    std::vector<uint32_t> offsets;  // record i is [offsets[i], offsets[i + 1])
};

// Lower-case words with some digits and punctuation, hyphenated words and
// key=value; pairs that are near misses of the class-prefixed and
// back-reference patterns, so those records still run the matcher.
Records Generate(int64_t count, const Workload& w, std::mt19937& rng) {
    static const char kPunct[] = ",.:!?()";
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> digit('0', '9');
    std::uniform_int_distribution<int> wordLen(2, 9);
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_real_distribution<double> hit(0.0, 1.0);
    Records r;
    r.bytes.reserve(static_cast<size_t>(count) * (kRecordTarget + 16));
    r.offsets.reserve(static_cast<size_t>(count) + 1);
    for (int64_t i = 0; i < count; ++i) {
        r.offsets.push_back(static_cast<uint32_t>(r.bytes.size()));
        std::string rec;
        const bool planted = hit(rng) < kHitRate;
        size_t plantAt =
            planted ? std::uniform_int_distribution<size_t>(0, kRecordTarget - 10)(rng) : SIZE_MAX;
        while (rec.size() < kRecordTarget) {
            if (rec.size() >= plantAt) {
                rec += w.plant;
                rec += ' ';
                plantAt = SIZE_MAX;
                continue;
            }
            const int k = kind(rng);
            const int n = wordLen(rng);
            if (k < 3) {
                for (int j = 0; j < n; ++j) rec += static_cast<char>(digit(rng));
            } else if (k == 17) {
                for (int j = 0; j < n; ++j) rec += static_cast<char>(letter(rng));
                rec += '-';
                for (int j = 0; j < n; ++j) rec += static_cast<char>(digit(rng));
            } else if (k == 18) {
                for (int j = 0; j < n; ++j) rec += static_cast<char>(letter(rng));
                rec += '=';
                for (int j = 0; j < n; ++j) rec += static_cast<char>(letter(rng));
                rec += ';';
            } else {
                for (int j = 0; j < n; ++j) rec += static_cast<char>(letter(rng));
            }
            if (k == 19) rec += kPunct[static_cast<size_t>(n) % (sizeof(kPunct) - 1)];
            rec += ' ';
        }
        r.bytes += rec;
    }
    r.offsets.push_back(static_cast<uint32_t>(r.bytes.size()));
    return r;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int64_t count = kDefaultRecords;
    if (argc > 2) bench::Usage(argv[0], "RECORDS", kDefaultRecords, kSmallRecords, " records");
    if (argc > 1) {
        if (std::strcmp(argv[1], "--small") == 0) {
            count = kSmallRecords;
        } else {
            count = std::strtoll(argv[1], nullptr, 10);
            if (count <= 0)
                bench::Usage(argv[0], "RECORDS", kDefaultRecords, kSmallRecords, " records");
        }
    }
    // The caller installs its case table before compiling.
    static uint8_t table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    RX_SetTranslateTable(table);

    std::mt19937 rng(kSeed);
    bool agree = true;
    std::vector<bench::Ratio> ratios;
    std::printf("records %lld, about %zu bytes each, planted hit rate %.0f%%\n",
                static_cast<long long>(count), kRecordTarget, kHitRate * 100);
    for (const Workload& w : kWorkloads) {
        const Records recs = Generate(count, w, rng);
        const auto* base = reinterpret_cast<const uint8_t*>(recs.bytes.data());

        RX_Pattern* ours = RX_NewPattern(0);
        if (const char* err = RX_Compile(reinterpret_cast<const uint8_t*>(w.ours),
                                         static_cast<int32_t>(std::strlen(w.ours)), ours)) {
            std::fprintf(stderr, "%s: our compile failed: %s\n", w.name, err);
            return 1;
        }
        regex_t peer;
        if (regcomp(&peer, w.peer, w.peerFlags) != 0) {
            std::fprintf(stderr, "%s: regcomp failed\n", w.name);
            return 1;
        }

        std::vector<uint8_t> oursHit(static_cast<size_t>(count));
        std::vector<uint8_t> peerHit(static_cast<size_t>(count));
        double bestOurs = 1e300;
        double bestPeer = 1e300;
        int64_t oursErrors = 0;
        for (int rep = 0; rep < kRepetitions; ++rep) {
            oursErrors = 0;
            double oursTime = 0;
            double peerTime = 0;
            for (int64_t lo = 0; lo < count; lo += kSlice) {
                const int64_t hi = std::min(count, lo + kSlice);
                auto t0 = std::chrono::steady_clock::now();
                for (int64_t i = lo; i < hi; ++i) {
                    const uint32_t from = recs.offsets[static_cast<size_t>(i)];
                    const int32_t len =
                        static_cast<int32_t>(recs.offsets[static_cast<size_t>(i) + 1] - from);
                    const int32_t r = RX_Search(ours, base + from, len, 0, len, nullptr);
                    oursHit[static_cast<size_t>(i)] = r >= 0;
                    oursErrors += r == kRxMatchError;
                }
                auto t1 = std::chrono::steady_clock::now();
                for (int64_t i = lo; i < hi; ++i) {
                    const uint32_t from = recs.offsets[static_cast<size_t>(i)];
                    regmatch_t m[1];
                    m[0].rm_so = 0;
                    m[0].rm_eo =
                        static_cast<regoff_t>(recs.offsets[static_cast<size_t>(i) + 1] - from);
                    peerHit[static_cast<size_t>(i)] =
                        regexec(&peer, recs.bytes.data() + from, 1, m, REG_STARTEND) == 0;
                }
                auto t2 = std::chrono::steady_clock::now();
                oursTime += Seconds(t1 - t0);
                peerTime += Seconds(t2 - t1);
            }
            bestOurs = std::min(bestOurs, oursTime);
            bestPeer = std::min(bestPeer, peerTime);
        }
        int64_t matches = 0;
        int64_t disagree = 0;
        for (int64_t i = 0; i < count; ++i) {
            matches += oursHit[static_cast<size_t>(i)];
            disagree += oursHit[static_cast<size_t>(i)] != peerHit[static_cast<size_t>(i)];
        }
        std::printf("%-14s ours %9.2f ms  glibc %9.2f ms  matching records %lld\n", w.name,
                    bestOurs * 1e3, bestPeer * 1e3, static_cast<long long>(matches));
        if (disagree || oursErrors) {
            std::printf("%s: %lld records disagree, %lld search errors\n", w.name,
                        static_cast<long long>(disagree), static_cast<long long>(oursErrors));
            agree = false;
        }
        ratios.push_back({w.name, bestOurs, bestPeer});
        regfree(&peer);
        RX_Free(ours);
    }
    bench::PrintRatios(ratios);
    return agree ? 0 : 1;
}

/*
 * Gathers the rows of every kind listed in kinds.h and scores a file against them. recogniseFile
 * reads the file's head, skips ID3v2 tags, and offers each row's score to Best, which keeps only
 * the rows tied at the top score. Rows with their own recognise function run first. A row without
 * one is probed through its module afterwards, and only while its probeScore still reaches the
 * best score. decide then returns the top row, or fails when nothing scored or when the top rows
 * name different kinds.
 */
#include "mm/decode/recognition.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/decode/common/id3v2.h"

namespace mm {

// Declares folderRows() for each folder that kinds.h lists, such as mp3Rows and musepackRows.
#define VELTO_KIND(folder) std::span<const DecoderRow> folder##Rows();
#include "mm/decode/kinds.h"
#undef VELTO_KIND

namespace {

// Each kind's rows, by the list of kinds.
using KindRows = std::span<const DecoderRow> (*)();
// The same list expanded again, so kKinds, and with it decoderRows(), follows kinds.h's order.
constexpr KindRows kKinds[] = {
#define VELTO_KIND(folder) folder##Rows,
#include "mm/decode/kinds.h"
#undef VELTO_KIND
};

std::vector<DecoderRow> allRows() {
    std::vector<DecoderRow> rows;
    for (KindRows kind : kKinds) {
        std::span<const DecoderRow> part = kind();
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

int probeWithModule(const DecoderRow& row, const ProbeInput& input) {
    Error error;
    // Looks the probe up in the row's module; a lookup failure scores nothing rather than failing
    // recognition.
    auto probe = reinterpret_cast<ProbeFunction>(moduleSymbol(row.module, VELTO_PROBE_SYMBOL, error));
    if (probe == nullptr) {
        trace("recognise: %s", error.reason);
        return kScoreNone;
    }
    return scoreIf(probe(input.head, input.headSize, input.source.size()), row.probeScore);
}

// Each kind once, in the order of `rows`, though several rows may share one.
std::string kindNames(const std::vector<const DecoderRow*>& rows) {
    std::vector<std::string_view> named;
    std::string names;
    for (const DecoderRow* row : rows) {
        if (std::find(named.begin(), named.end(), row->kind) != named.end()) continue;
        named.push_back(row->kind);
        names += (names.empty() ? "" : ", ") + std::string(row->kind);
    }
    return names;
}

// The rows with the top score so far, and that score.
struct Best {
    int score = kScoreNone;
    std::vector<const DecoderRow*> rows;

    void offer(const DecoderRow& row, int score_) {
        // Scores at or below kScoreNone never count. With a best of 30, an offer of 20 is dropped,
        // 30 joins the list, and 40 replaces it.
        if (score_ <= kScoreNone || score_ < score) return;
        if (score_ > score) rows.clear();
        score = score_;
        rows.push_back(&row);
    }
};

const DecoderRow* decide(const Best& best, std::span<const DecoderRow> rows, Error& error) {
    if (best.rows.empty()) {
        std::vector<const DecoderRow*> all;
        for (const DecoderRow& row : rows) all.push_back(&row);
        fail(error, kMciUnsupportedContent, "not a file of any kind that plays (%s)", kindNames(all).c_str());
        return nullptr;
    }
    for (const DecoderRow* row : best.rows) {
        // A tie among rows of one kind is accepted, and the first of those rows wins.
        if (std::strcmp(row->kind, best.rows.front()->kind) == 0) continue;
        fail(error, kMciUnsupportedContent, "the file scores %d as each of %s: refused rather than guessed", best.score,
             kindNames(best.rows).c_str());
        return nullptr;
    }
    return best.rows.front();
}

}  // namespace

std::span<const DecoderRow> decoderRows() {
    // Built once, on the first call, and kept for the rest of the process.
    static const std::vector<DecoderRow> rows = allRows();
    return rows;
}

const DecoderRow* recogniseFile(std::span<const DecoderRow> rows, ByteSource& source, Error& error) {
    unsigned char head[kProbeHeadBytes];
    std::int64_t got = source.readFully(head, sizeof head);
    if (got < 0) {
        fail(error, kMciReadFailed, "cannot read the file");
        return nullptr;
    }
    // tagsEnd is where ID3v2 tags from offset 0 end, so recognisers can look past them.
    ProbeInput input{head, static_cast<std::size_t>(got), source, skipId3v2Tags(source, 0)};
    Best best;
    for (const DecoderRow& row : rows)
        if (row.recognise != nullptr) best.offer(row, row.recognise(input));
    // A module's probe loads its library: only when nothing scored above it.
    for (const DecoderRow& row : rows)
        if (row.recognise == nullptr && best.score <= row.probeScore) best.offer(row, probeWithModule(row, input));
    source.seek(0);
    return decide(best, rows, error);
}

const DecoderRow* recogniseFile(ByteSource& source, Error& error) {
    return recogniseFile(decoderRows(), source, error);
}

}  // namespace mm

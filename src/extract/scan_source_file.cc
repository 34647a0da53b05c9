// SPDX-License-Identifier: MIT
// The scanner. Hot: guarded by BM_ScanSourceFile and bench/run. The whole hot path:
//   - scanSourceFile keeps the files an $include chain has open on a stack of levels on the
//     heap and scans the innermost one up to its next $include, or to its end.
//   - scanToInclude takes the reader's clean text a block at a time (kMaskBlock bytes from
//     a piece start) and masks each block in one pass: line feeds, line starts that begin
//     like markup, tp pairs (maskBlock). Until a file shows a CR, the block is masked
//     straight from the raw bytes, and the same pass that masks them shows that they are
//     clean text already; the first CR in a masked block, or a CR LF, hands the file back to
//     the reader's cleaning.
//   - Outside a group, text with no line feed for a block or more is not masked: its
//     pieces are kPieceLimit characters each, and only the first two of each are looked at.
//   - Outside a group, skipOrdinaryPieces jumps from one marked line start to the next and
//     counts the pieces between them by the line feeds' popcount; a line of 255 or more
//     characters is cut by the piece rule on the way. Only the pieces it stops at are cut
//     and held against the markers.
//   - Inside a group each piece is cut at the line feed the mask shows, and its body line
//     goes to the rewrite together with the first tp pair in it; the pairs are masked only
//     for the 64-byte words that body lines ask about, not for the text outside groups.
//   - A piece that runs past the block starts the next block, so every piece is looked at
//     whole; the text is cut at a NUL only where the block has one.
#include "extract/scan_source_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "common/file_id_set.h"
#include "common/messages.h"
#include "common/nothrow_memory.h"
#include "common/scan_hooks.h"
#include "common/scan_notes.h"
#include "common/source_reader.h"
#include "extract/block_masks.h"
#include "extract/file_chunks.h"
#include "extract/group_rules.h"
#include "extract/markup.h"
#include "extract/near_misses.h"
#include "extract/rewrite_body_line.h"
#include "extract/scan_warnings.h"
#include "platform/platform.h"

namespace kaldrex {
namespace {

constexpr std::string_view kOpeningMessage = "Opening ";
constexpr std::string_view kUnableToOpenMessage = "Unable to open file ";
constexpr std::string_view kRecursiveIncludeMessage = "Skipping recursive $include of ";
constexpr std::string_view kReadErrorMessage = "Error reading file ";

// Scan state of one file; each included file gets its own.
struct FileScan {
    std::string_view displayName;
    std::string_view warningName;  // the display name, or the path as opened (see warnAt)
    std::uint32_t lineNumber = 0;
    ScanState state = ScanState::kOutside;
    std::uint32_t groupLine = 0;  // of the open group's header
};

// One file of the include chain: everything its scan needs to go on where it stopped once
// the file it includes has been scanned. Levels live on the heap, linked innermost first, so
// the depth of a chain costs memory and descriptors, never stack. A level is a plain struct
// that needs nothing of the run but the RunContext it is scanned for.
struct IncludeLevel {
    std::unique_ptr<char[]> pathText;  // the path less its trailing comma, NUL-terminated
    std::string_view path;             // of pathText; the display name is a view into it
    FileId id;
    int fd = kNoFile;
    // The outermost level of a part of a file: the file is opened, counted and left once,
    // around all its parts, and closed by whoever scans them.
    bool isPart = false;
    // Its parts are scanned by others: nothing of it is read here, nor is it closed.
    bool handedOver = false;
    SourceReader reader;
    FileScan scan;
    IncludeChainLink link;                // its place in the chain, outer scans' files included
    std::unique_ptr<IncludeLevel> outer;  // the file whose $include led here
};

// The names a file's stamps and warnings give it, once its path is set. A warning directory
// asks for paths that open the file from elsewhere: the path as opened, whole.
void nameFile(const RunOptions& options, IncludeLevel& level) {
    level.scan.displayName = displayNameOf(level.path, options.keepPath);
    level.scan.warningName = options.warningDirectory.empty() ? level.scan.displayName : level.path;
}

// Whether `id` is a file of the chain open in this scan, or of the scans around it.
bool isOnIncludeChain(const RunContext& context, const FileIdSet& chainIds, const FileId& id) {
    if (containsFileId(chainIds, id)) {
        return true;
    }
    for (const IncludeChainLink* link = context.outerChain; link != nullptr; link = link->outer) {
        if (link->id == id) {
            return true;
        }
    }
    return false;
}

// Where the $include stands that names the file being opened: in `includer`, the file of
// this scan that holds it, or, for the file the scan begins with, where the scan that
// handed it over met it. False for an input of the command line.
bool includeSiteOf(const RunContext& context, const IncludeLevel* includer, IncludeSite& site) {
    if (includer != nullptr) {
        site = {includer->scan.warningName, includer->scan.lineNumber};
        return true;
    }
    site = context.includedAt;
    return context.outerChain != nullptr;
}

// Tells the side files of a problem met at an $include, or with an input: they know the file
// and line of the $include, which a scan of an included file on its own may not.
void noteProblemOf(RunContext& context, ProblemKind kind,
                   std::initializer_list<std::string_view> text) {
    noteProblem(context, kind, {}, 0, std::span(text.begin(), text.size()));
}

// Reports a file that cannot be scanned, and warns at the $include that named it.
void reportUnopened(RunContext& context, const IncludeLevel* includer, std::string_view path) {
    writeMessage(context.hooks, {kUnableToOpenMessage, path, "\n"});
    countUnopenedFile(context);
    if (context.options.sideFiles) {
        noteProblemOf(context, ProblemKind::kNotOpened, {kUnableToOpenMessage, path});
    }
    IncludeSite site;
    if (includeSiteOf(context, includer, site)) {
        warnAt(context, site.displayName, site.lineNumber, {"cannot open '", path, "'"});
    }
}

// Opens `path`, file `depth` of the include chain and named by an $include of `includer`
// (null for the file the scan begins with), for scanning, or reports why not and gives
// kNoFile. The output is never read back into itself, and a file already on the include
// chain, whose identities `chainIds` holds, is not entered again.
int openSource(RunContext& context, const IncludeLevel* includer, const FileIdSet& chainIds,
               const char* path, std::uint32_t depth, FileFacts& facts) {
    if (context.options.verbose) {
        writeMessage(context.hooks, {kOpeningMessage, path, "\n"});
    }
    const int fd = openForScan(context, path, depth, facts);
    if (fd == kNoFile || (context.hasOutputId && facts.id == context.outputId)) {
        if (fd != kNoFile) {
            closeFile(fd);
        }
        reportUnopened(context, includer, path);
        return kNoFile;
    }
    if (isOnIncludeChain(context, chainIds, facts.id)) {
        closeFile(fd);
        writeMessage(context.hooks, {kRecursiveIncludeMessage, path, "\n"});
        if (context.options.sideFiles) {
            noteProblemOf(context, ProblemKind::kRecursive, {kRecursiveIncludeMessage, path});
        }
        IncludeSite site;
        if (includeSiteOf(context, includer, site)) {
            warnAt(context, site.displayName, site.lineNumber,
                   {"recursive $include of '", path, "' skipped"});
        }
        return kNoFile;
    }
    return fd;
}

// A file that there is no memory to scan is reported like one that cannot be opened.
void reportNoMemory(RunContext& context, const IncludeLevel* includer, std::string_view path,
                    bool announced) {
    if (context.options.verbose && !announced) {
        writeMessage(context.hooks, {kOpeningMessage, path, "\n"});
    }
    reportUnopened(context, includer, path);
}

// A level for the file at `sourcePath`, with room for its identity in `chainIds`, or null
// when there is no memory for them.
std::unique_ptr<IncludeLevel> newLevel(std::string_view sourcePath, FileIdSet& chainIds) {
    if (!reserveFileId(chainIds)) {
        return nullptr;
    }
    std::unique_ptr<IncludeLevel> level = newNothrow<IncludeLevel>();
    if (!level) {
        return nullptr;
    }
    level->pathText = copyOfText(sourcePath);
    if (!level->pathText) {
        return nullptr;
    }
    return level;
}

// Opens the file at `path` (less one trailing comma) and makes it the innermost level of
// `chain`; false, after the message, when it cannot be scanned. The file that included it
// waits with little of its buffer kept.
bool enterFile(RunContext& context, std::unique_ptr<IncludeLevel>& chain, FileIdSet& chainIds,
               std::string_view path) {
    const std::string_view sourcePath = withoutTrailingComma(path);
    // Listed whether or not it opens: a build runs the tool again once a missing file comes.
    countScanEvent(context, ScanEvent::kFileNamed, sourcePath);
    std::unique_ptr<IncludeLevel> level = newLevel(sourcePath, chainIds);
    if (!level && retryAfterShortage(context)) {
        level = newLevel(sourcePath, chainIds);
    }
    if (!level) {
        reportNoMemory(context, chain.get(), sourcePath, false);
        return false;
    }
    level->path = std::string_view(level->pathText.get(), sourcePath.size());
    FileFacts facts;
    level->link.outer = chain ? &chain->link : context.outerChain;
    level->link.depth = level->link.outer != nullptr ? level->link.outer->depth + 1 : 1;
    level->fd =
        openSource(context, chain.get(), chainIds, level->pathText.get(), level->link.depth, facts);
    if (level->fd == kNoFile) {
        return false;
    }
    level->id = facts.id;
    level->link.id = facts.id;
    bool started =
        startReader(level->reader, level->fd, context.readBlockSize, facts.isRegular, facts.size);
    if (!started && retryAfterShortage(context)) {
        started = startReader(level->reader, level->fd, context.readBlockSize, facts.isRegular,
                              facts.size);
    }
    if (!started) {
        closeFile(level->fd);
        reportNoMemory(context, chain.get(), sourcePath, true);
        return false;
    }
    insertFileId(chainIds, level->id);
    const FileIdPayload opened = payloadOf(level->id);
    countScanEvent(context, ScanEvent::kFileOpened, viewOf(opened));
    nameFile(context.options, *level);
    // The regular file that a scan begins with may be scanned in parts, by others, as the
    // room that runs the scan decides.
    level->handedOver = !chain && facts.isRegular && context.hooks.scanInParts != nullptr &&
                        context.hooks.scanInParts(context.hooks.owner, level->fd, level->id,
                                                  level->path, facts.size);
    if (chain) {
        leaveForAWhile(chain->reader);
    }
    level->outer = std::move(chain);
    chain = std::move(level);
    return true;
}

// Closes the innermost file of `chain` and goes back to the file that included it. A group
// that waited for its end marker to the end of the file is worth a warning; a file cut short
// by a failed read or write is not at its end, and nor is a part of a file.
void leaveFile(RunContext& context, std::unique_ptr<IncludeLevel>& chain, FileIdSet& chainIds) {
    const FileScan& scan = chain->scan;
    if (chain->reader.readFailed) {
        writeMessage(context.hooks, {kReadErrorMessage, chain->path, "\n"});
        if (context.options.sideFiles) {
            const std::string_view text[] = {kReadErrorMessage, chain->path};
            noteProblem(context, ProblemKind::kReadFailed, scan.displayName, scan.lineNumber, text);
        }
    } else if (hasExplicitEnd(scan.state) && !context.output.writeFailed &&
               (!chain->isPart || chain->reader.endOffset == kToTheEnd)) {
        warnAt(context, scan.warningName, scan.groupLine,
               {"no '", isSemicolonGroup(scan.state) ? kSemicolonEnd : kSlashStarEnd,
                "' ends this group before the end of the file"});
    }
    eraseFileId(chainIds, chain->id);
    if (!chain->isPart && !chain->handedOver) {
        closeFile(chain->fd);
    }
    chain = std::move(chain->outer);
}

// The block of clean text in hand: from a piece start, at most kMaskBlock bytes masked, or,
// outside a group, a longer run of text with no line feed left unmasked.
struct Block {
    const char* text = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;     // where the piece in hand begins
    std::size_t nul = 0;    // the first NUL at or after some earlier `at`, or `size`
    bool endsText = false;  // the block reaches the end of the file's text
    bool masked = false;
};

// The length of the text before the first line feed of `text`, or its whole length.
std::size_t lineFeedFreeLength(std::string_view text) {
    const void* lineFeed = std::memchr(text.data(), '\n', text.size());
    return lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data())
                    : text.size();
}

// Takes as clean text, straight from the raw bytes ahead, their first `length` bytes, which
// hold no line feed, when they are at least a block long and do not end in a CR that the next
// read may pair with a line feed (a CR LF line has gone to the cleaning before this). A CR
// anywhere else in them has no line feed behind it and is clean text as it is, so a long line
// is searched once, for its line feed, and not again for CRs. The length taken, or 0.
std::size_t takeLongLine(SourceReader& reader, std::size_t length) {
    const std::string_view ahead = textAhead(reader);
    if (length < kMaskBlock || ahead[length - 1] == '\r') {
        return 0;
    }
    takeAsClean(reader, length);
    return std::min(length, cleanText(reader).size());
}

// Masks the next block straight from the raw bytes ahead, which are clean text as they are
// unless they hold a CR; that spares the search for CRs. When they hold one, nothing is
// taken, and the file is cleaned ahead of the masks from then on.
void maskAhead(SourceReader& reader, BlockMasks& masks, Markers markers) {
    const std::string_view ahead = textAhead(reader);
    const std::size_t size = std::min(ahead.size(), kMaskBlock);
    maskBlock(ahead.substr(0, size), markers, masks);
    if (masks.hasCarriageReturn) {
        reader.cleansAhead = true;
        return;
    }
    takeAsClean(reader, size);
    if (cleanText(reader).size() < size) {
        // The block's last byte was a Ctrl-Z that may end the file, which is no text.
        maskBlock(cleanText(reader), markers, masks);
    }
}

// The next block from the raw bytes ahead while the file has shown no CR: the length of the
// run left unmasked, or 0 when it is masked, or when a CR sends the file to the reader's
// cleaning (then it is neither).
std::size_t nextBlockAhead(SourceReader& reader, BlockMasks& masks, Markers markers,
                           bool mayLeaveUnmasked) {
    while (textAhead(reader).size() < kMaskBlock && readAhead(reader)) {
    }
    const std::string_view ahead = textAhead(reader);
    const std::size_t line = lineFeedFreeLength(ahead);
    if (line > 0 && line < ahead.size() && ahead[line - 1] == '\r') {
        // A CR LF line: such a file is cleaned ahead without a block masked in vain first.
        reader.cleansAhead = true;
        return 0;
    }
    const std::size_t unmasked = mayLeaveUnmasked ? takeLongLine(reader, line) : 0;
    if (unmasked == 0) {
        maskAhead(reader, masks, markers);
    }
    return unmasked;
}

// The next block from the clean text the reader cleans ahead: the length of the run left
// unmasked, or 0 when it is masked.
std::size_t nextCleanBlock(SourceReader& reader, BlockMasks& masks, Markers markers,
                           bool mayLeaveUnmasked) {
    while (cleanText(reader).size() < kMaskBlock && readMore(reader)) {
    }
    const std::string_view inHand = cleanText(reader);
    const std::size_t line = lineFeedFreeLength(inHand);
    if (mayLeaveUnmasked && line >= kMaskBlock) {
        return line;
    }
    maskBlock(inHand.substr(0, std::min(inHand.size(), kMaskBlock)), markers, masks);
    return 0;
}

// Consumes what the block's scan is done with and masks the next block from there; false at
// the end of the file. Unless the file ends first, a block holds at least a whole piece.
// Outside a group, `mayLeaveUnmasked`, a block that is one long line is not masked at all:
// only the first two characters of each of its pieces can make it markup.
bool maskNextBlock(SourceReader& reader, Block& block, BlockMasks& masks, Markers markers,
                   bool mayLeaveUnmasked) {
    consume(reader, block.at);
    std::size_t unmasked = 0;
    if (!reader.cleansAhead) {
        unmasked = nextBlockAhead(reader, masks, markers, mayLeaveUnmasked);
    }
    if (reader.cleansAhead) {
        unmasked = nextCleanBlock(reader, masks, markers, mayLeaveUnmasked);
    }
    const std::string_view inHand = cleanText(reader);
    if (inHand.empty()) {
        return false;
    }
    block.text = inHand.data();
    block.masked = unmasked == 0;
    block.size = block.masked ? std::min(inHand.size(), kMaskBlock) : unmasked;
    block.at = 0;
    block.endsText = block.size == inHand.size() && hasAllText(reader);
    block.nul = masks.firstNul;
    return true;
}

// Outside a group, in a block with no line feed: passes over the whole pieces from `block.at`
// that cannot begin markup and counts them. Each piece is kPieceLimit characters long.
void skipPiecesOfALongLine(Block& block, Markers markers, std::uint32_t& pieces) {
    std::size_t at = block.at;
    while (at + kPieceLimit <= block.size &&
           !beginsLikeMarkup(markers, block.text[at], block.text[at + 1])) {
        at += kPieceLimit;
        ++pieces;
    }
    block.at = at;
}

// The end of the piece that begins at `block.at`: behind its line feed, after its 255th
// character or at the end of the text; 0 when the piece does not lie wholly in the block.
std::size_t pieceEnd(const Block& block, const BlockMasks& masks) {
    const std::size_t limit = std::min(block.at + kPieceLimit, block.size);
    const std::size_t lineFeed = nextMaskBit(masks.lineFeeds, block.at, limit);
    if (lineFeed < limit) {
        return lineFeed + 1;
    }
    if (block.at + kPieceLimit <= block.size || (block.endsText && block.at < block.size)) {
        return limit;
    }
    return 0;
}

// Where the text of the piece from `block.at` to `end` ends: at `end`, or at a NUL before it.
std::size_t textEnd(Block& block, std::size_t end) {
    if (block.nul < block.at) {
        const void* nul = std::memchr(block.text + block.at, '\0', block.size - block.at);
        block.nul =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block.text) : block.size;
    }
    return std::min(end, block.nul);
}

// Whether the line start at `at`, marked for its first byte, begins like markup.
bool isMarkupStart(const Block& block, Markers markers, std::size_t at) {
    return at + 1 >= block.size || beginsLikeMarkup(markers, block.text[at], block.text[at + 1]);
}

// Passes over a run of pieces inside one mask word whose lines are 255 or more characters
// long, one piece at a time: each piece start that the piece rule makes is looked at. Gives
// true, with `pieceStart` there, at a piece that may begin markup or one past the block.
bool skipLongLines(const Block& block, const BlockMasks& masks, Markers markers,
                   std::size_t wordStart, std::uint64_t lineFeeds, std::size_t& pieceStart,
                   std::uint32_t& pieces) {
    const std::size_t wordEnd = wordStart + kMaskBits;
    if (pieceStart >= wordStart && pieceStart < block.size &&
        maskBit(masks.markupStarts, pieceStart) && isMarkupStart(block, markers, pieceStart)) {
        return true;
    }
    for (;;) {
        const std::size_t cut = pieceStart + kPieceLimit;
        const std::size_t lineFeed =
            lineFeeds != 0 ? wordStart + static_cast<std::size_t>(std::countr_zero(lineFeeds))
                           : wordEnd;
        if (lineFeed < cut && lineFeed < wordEnd) {
            ++pieces;
            pieceStart = lineFeed + 1;
            lineFeeds &= lineFeeds - 1;
            if (pieceStart < block.size && maskBit(masks.markupStarts, pieceStart) &&
                isMarkupStart(block, markers, pieceStart)) {
                return true;
            }
        } else if (cut < wordEnd && cut <= block.size) {
            ++pieces;
            pieceStart = cut;
            if (cut + 1 >= block.size ||
                beginsLikeMarkup(markers, block.text[cut], block.text[cut + 1])) {
                return true;
            }
        } else {
            return false;
        }
    }
}

// Passes over the whole pieces from `block.at` on that cannot begin markup and counts them.
// Stops at the first piece that may, or that does not lie wholly in the block. Hot: a mask
// word of short lines with no marked line start costs a popcount.
template <bool kByInstruction>
[[gnu::always_inline]] inline void skipOrdinaryPiecesWith(Block& block, const BlockMasks& masks,
                                                          Markers markers, std::uint32_t& pieces) {
    std::size_t pieceStart = block.at;
    // The piece in hand may begin within a long line, where no mask bit marks it.
    if (pieceStart + 1 >= block.size ||
        beginsLikeMarkup(markers, block.text[pieceStart], block.text[pieceStart + 1])) {
        return;
    }
    const std::size_t words = (block.size + kMaskBits - 1) / kMaskBits;
    std::uint64_t from = ~std::uint64_t{0} << (pieceStart % kMaskBits);
    for (std::size_t k = pieceStart / kMaskBits; k < words; ++k, from = ~std::uint64_t{0}) {
        const std::size_t wordStart = k * kMaskBits;
        const std::uint64_t lineFeeds = masks.lineFeeds[k] & from;
        std::uint64_t starts = masks.markupStarts[k] & from;
        const bool shortLine =
            lineFeeds != 0
                ? wordStart + static_cast<std::size_t>(std::countr_zero(lineFeeds)) - pieceStart <
                      kPieceLimit
                : wordStart + kMaskBits - pieceStart <= kPieceLimit;
        if (!shortLine) {
            if (skipLongLines(block, masks, markers, wordStart, lineFeeds, pieceStart, pieces)) {
                block.at = pieceStart;
                return;
            }
            continue;
        }
        for (; starts != 0; starts &= starts - 1) {
            const auto stop = static_cast<std::size_t>(std::countr_zero(starts));
            if (isMarkupStart(block, markers, wordStart + stop)) {
                pieces += bitsSetIn<kByInstruction>(lineFeeds & ((std::uint64_t{1} << stop) - 1));
                block.at = wordStart + stop;
                return;
            }
        }
        if (lineFeeds == 0) {
            continue;
        }
        pieces += bitsSetIn<kByInstruction>(lineFeeds);
        pieceStart = wordStart + kMaskBits - static_cast<std::size_t>(std::countl_zero(lineFeeds));
    }
    block.at = pieceStart;
}

#if defined(__x86_64__) || defined(__i386__)
// A build for any x86-64 has no popcount instruction, while the processors that run the tool
// today all have one: the skip is built twice and the processor picks (callgrind, the 16 MiB
// bench file: 50.2 million instructions in all, against 53.6 million by countBits alone).
[[gnu::target("popcnt")]] void skipOrdinaryPiecesByPopcnt(Block& block, const BlockMasks& masks,
                                                          Markers markers, std::uint32_t& pieces) {
    skipOrdinaryPiecesWith<true>(block, masks, markers, pieces);
}

void skipOrdinaryPieces(Block& block, const BlockMasks& masks, Markers markers,
                        std::uint32_t& pieces) {
    // The processor's features are read once, when the program starts; asking is a load.
    if (__builtin_cpu_supports("popcnt")) {
        skipOrdinaryPiecesByPopcnt(block, masks, markers, pieces);
    } else {
        skipOrdinaryPiecesWith<false>(block, masks, markers, pieces);
    }
}
#else
void skipOrdinaryPieces(Block& block, const BlockMasks& masks, Markers markers,
                        std::uint32_t& pieces) {
    skipOrdinaryPiecesWith<false>(block, masks, markers, pieces);
}
#endif

// A group header goes out behind a line feed, a slash-star one in semicolon form. The group
// is counted first, so that a count always comes before the output of its piece.
void openGroup(RunContext& context, FileScan& scan, std::string_view piece, ScanState opened) {
    scan.state = opened;
    scan.groupLine = scan.lineNumber;
    countScanEvent(context, ScanEvent::kGroup);
    if (context.options.sideFiles) {
        noteGroupAt(context, scan.lineNumber);
    }
    writePieceToSink(context.output, "\n");
    if (!isSemicolonGroup(opened)) {
        writePieceToSink(context.output, kSemicolonHeader.substr(0, 1));
        writePieceToSink(context.output, piece.substr(1));
    } else {
        writePieceToSink(context.output, piece);
    }
}

// A line outside a group that looks like markup but is none.
void warnAboutNearMiss(RunContext& context, const FileScan& scan, std::string_view piece) {
    switch (nearMissOf(piece, !context.options.noIncludes)) {
        case NearMiss::kInclude:
            warnAt(context, scan.warningName, scan.lineNumber,
                   {"not an $include: that takes '", kIncludeMarker, "' at the start of a line"});
            break;
        case NearMiss::kHeader:
            warnAt(context, scan.warningName, scan.lineNumber,
                   {"not a group header: that takes '", kSemicolonHeader, "' or '",
                    kSlashStarHeader, "' at the start of a line"});
            break;
        case NearMiss::kNone:
            break;
    }
}

// Gives true for an $include statement, whose path goes to `includePath`.
bool applyOutsideRules(RunContext& context, FileScan& scan, std::string_view piece,
                       std::string_view& includePath) {
    const ScanState opened = groupOpenedBy(piece);
    if (opened != ScanState::kOutside) {
        openGroup(context, scan, piece, opened);
    } else if (!context.options.noIncludes && startsWith(piece, kIncludeMarker)) {
        includePath = includePathOf(piece);
        return true;
    } else if (context.options.warnings) {
        warnAboutNearMiss(context, scan, piece);
    }
    return false;
}

// An $include or group header right below an implicit-end group only ends it.
void warnIfUsedUp(RunContext& context, const FileScan& scan, std::string_view piece) {
    if (!context.options.noIncludes && startsWith(piece, kIncludeMarker)) {
        warnAt(context, scan.warningName, scan.lineNumber,
               {"$include only ends the group above and is not followed"});
    } else if (startsWith(piece, kSemicolonHeader) || startsWith(piece, kSlashStarHeader)) {
        warnAt(context, scan.warningName, scan.lineNumber,
               {"group header only ends the group above and opens no group"});
    }
}

void warnAboutBodyLine(RunContext& context, const FileScan& scan, std::string_view piece,
                       std::size_t bodyStart) {
    if (hasExplicitEnd(scan.state) && looksLikeEndMarker(piece)) {
        warnAt(context, scan.warningName, scan.lineNumber,
               {"not an end marker: this group ends only at '",
                isSemicolonGroup(scan.state) ? kSemicolonEnd : kSlashStarEnd,
                "' at the start of a line"});
    }
    if (hasUnstampedTpAssignment(piece.substr(bodyStart))) {
        warnAt(context, scan.warningName, scan.lineNumber,
               {"tp=@ not stamped: only the first 'tp' of a line counts"});
    }
}

// The piece of `block` from `block.at` to `text.size()` past it, inside the open group.
void applyGroupRules(RunContext& context, FileScan& scan, const Block& block, BlockMasks& masks,
                     std::string_view piece) {
    const std::size_t bodyStart = bodyLineStart(scan.state, piece);
    if (bodyStart == kEndsGroup) {
        if (!hasExplicitEnd(scan.state)) {
            warnIfUsedUp(context, scan, piece);
        }
        scan.state = ScanState::kOutside;
        return;
    }
    // Before the line is written: once a write has failed, nothing after it is reported.
    if (context.options.warnings) {
        warnAboutBodyLine(context, scan, piece, bodyStart);
    }
    // The first tp pair with both its letters in the body line's text.
    const std::size_t from = block.at + bodyStart;
    const std::size_t pairsEnd = block.at + std::max<std::size_t>(piece.size(), 1) - 1;
    const std::size_t pair = nextTpPair({block.text, block.size}, masks, from, pairsEnd);
    rewriteBodyLine(context, piece.substr(bodyStart),
                    pair < pairsEnd ? pair - from : std::string_view::npos, scan.displayName,
                    scan.lineNumber);
}

// Scans the pieces of `level` up to its next $include statement, whose path it gives (a view
// into the reader's buffer, valid until the reader is used again), or to the end of the
// file (false). Once the output has refused a write nothing read could reach it, so no
// further piece is read and the file ends there (false).
bool scanToInclude(RunContext& context, IncludeLevel& level, BlockMasks& masks,
                   std::string_view& includePath) {
    const Markers markers =
        context.options.noIncludes ? Markers::kHeadersOnly : Markers::kHeadersAndIncludes;
    SourceReader& reader = level.reader;
    FileScan& scan = level.scan;
    Block block;
    if (!maskNextBlock(reader, block, masks, markers, scan.state == ScanState::kOutside)) {
        return false;
    }
    while (!context.output.writeFailed) {
        if (!block.masked) {
            // A piece that may begin markup is looked at in a masked block; one that runs past
            // the block goes on in the next.
            skipPiecesOfALongLine(block, markers, scan.lineNumber);
            const bool runsPast = block.at + kPieceLimit > block.size;
            if (!maskNextBlock(reader, block, masks, markers, runsPast)) {
                return false;
            }
            continue;
        }
        // Near misses can be anywhere in a line: with warnings every piece is looked at.
        if (scan.state == ScanState::kOutside && !context.options.warnings) {
            skipOrdinaryPieces(block, masks, markers, scan.lineNumber);
        }
        const std::size_t end = pieceEnd(block, masks);
        if (end == 0) {
            if (!maskNextBlock(reader, block, masks, markers, scan.state == ScanState::kOutside)) {
                return false;
            }
            continue;
        }
        const std::string_view piece(block.text + block.at, textEnd(block, end) - block.at);
        ++scan.lineNumber;
        if (scan.state != ScanState::kOutside) {
            applyGroupRules(context, scan, block, masks, piece);
        } else if (applyOutsideRules(context, scan, piece, includePath)) {
            consume(reader, end);
            return true;
        }
        block.at = end;
    }
    return false;
}

// Depth first without recursion: the innermost level is scanned up to its next $include,
// which opens a level inside it, or to its end, which closes it and goes back to the one
// outside. An $include counts once the scan of the file it names is over, opened or not. An
// $include may be spliced instead: another scan takes the file, and this one goes on. Gives
// where the outermost level's scan ended.
ScanEnd scanChain(RunContext& context, std::unique_ptr<IncludeLevel>& chain, FileIdSet& chainIds,
                  BlockMasks& masks) {
    ScanEnd end;
    while (chain) {
        std::string_view includePath;
        if (!chain->handedOver && scanToInclude(context, *chain, masks, includePath)) {
            if (context.options.sideFiles) {
                noteIncludeAt(context, chain->scan.lineNumber);
            }
            if (context.hooks.spliceInclude != nullptr &&
                context.hooks.spliceInclude(
                    context.hooks.owner, includePath, chain->link,
                    IncludeSite{chain->scan.warningName, chain->scan.lineNumber})) {
                continue;
            }
            if (!enterFile(context, chain, chainIds, includePath)) {
                countScanEvent(context, ScanEvent::kIncludeNotEntered);
            }
            continue;
        }
        // A part of a file is no file of its own: the file was opened, and is left, once.
        const bool leavesFile = !chain->isPart;
        if (!chain->outer) {
            const FileScan& scan = chain->scan;
            end.point = {scan.state, scan.lineNumber,
                         scan.state == ScanState::kOutside ? 0 : scan.groupLine};
            end.readFailed = chain->reader.readFailed;
        }
        leaveFile(context, chain, chainIds);
        if (leavesFile) {
            countScanEvent(context, ScanEvent::kFileLeft);
        }
    }
    return end;
}

// The outermost level for a part of a file already open, with the file in `chainIds`, or
// null when there is no memory.
std::unique_ptr<IncludeLevel> newChunkLevel(const RunContext& context, const ChunkedFile& file,
                                            FileRange range, ScanPoint entry, FileIdSet& chainIds) {
    std::unique_ptr<IncludeLevel> level = newLevel(file.path, chainIds);
    if (!level || !startReaderOnRange(level->reader, file.fd, context.readBlockSize, range)) {
        return nullptr;
    }
    level->path = std::string_view(level->pathText.get(), file.path.size());
    level->id = file.id;
    insertFileId(chainIds, file.id);
    level->fd = file.fd;
    level->isPart = true;
    level->link = {file.id, context.outerChain,
                   context.outerChain != nullptr ? context.outerChain->depth + 1 : 1};
    nameFile(context.options, *level);
    level->scan.state = entry.state;
    level->scan.lineNumber = entry.lineNumber;
    level->scan.groupLine = entry.groupLine;
    return level;
}

}  // namespace

void scanSourceFile(RunContext& context, std::string_view path) {
    // One set of masks serves every level: a level masks its text again when it goes on.
    std::unique_ptr<BlockMasks> masks = newNothrow<BlockMasks>();
    if (!masks && retryAfterShortage(context)) {
        masks = newNothrow<BlockMasks>();
    }
    std::unique_ptr<IncludeLevel> chain;
    FileIdSet chainIds;
    if (!masks) {
        reportNoMemory(context, nullptr, withoutTrailingComma(path), false);
    }
    if (!masks || !enterFile(context, chain, chainIds, path)) {
        // An included file scanned on its own counts as its $include, entered or not.
        if (context.outerChain != nullptr) {
            countScanEvent(context, ScanEvent::kIncludeNotEntered);
        }
        return;
    }
    scanChain(context, chain, chainIds, *masks);
}

bool scanFileChunk(RunContext& context, const ChunkedFile& file, FileRange range, ScanPoint entry,
                   ScanEnd& end) {
    std::unique_ptr<BlockMasks> masks;
    std::unique_ptr<IncludeLevel> chain;
    FileIdSet chainIds;
    const auto prepare = [&] {
        if (!masks) {
            masks = newNothrow<BlockMasks>();
        }
        chain = masks ? newChunkLevel(context, file, range, entry, chainIds) : nullptr;
        return chain != nullptr;
    };
    if (!prepare() && !(retryAfterShortage(context) && prepare())) {
        return false;
    }
    end = scanChain(context, chain, chainIds, *masks);
    return true;
}

}  // namespace kaldrex

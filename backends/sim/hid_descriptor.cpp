/*
 * Turns a HID report descriptor into a flat list of elements, one for each value a report carries,
 * and reads a value back out of a report with such an element. The parser walks the bytes once,
 * item by item, over a single Parser state: global items set values that stay in effect, local
 * items gather usages for the next main item, and input, output and feature items combine both
 * into elements. Values are placed one after another within their report, so the order of the
 * items decides the layout. The first failure ends the walk with the byte offset where it was
 * found, and no partial result is returned. Extraction needs no parser state, just an element and
 * the report's bytes.
 */
#include "sim/hid_descriptor.h"

#include <utility>

namespace sim {
namespace {

using Failure = std::optional<DescriptorError>;

// Item prefix: bits 0-1 data size code, bits 2-3 type, bits 4-7 tag.
constexpr uint8_t kSizeMask = 0x03;
constexpr uint8_t kTypeShift = 2;
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kTagShift = 4;
// Indexed by the size code, which is not itself the size: code 3 means 4 bytes. The prefix 0x26
// splits into size code 2 (2 bytes), type 1 (global) and tag 2 (logical maximum).
constexpr uint8_t kDataSizes[] = {0, 1, 2, 4};

// A long item: this prefix, one byte of data size, one byte of tag, then the data.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kLongItemHeaderBytes = 3;

constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;

// Tag numbers mean something only together with the type: 8 is an input item among the main items
// and a report ID among the global ones, and 10 is a collection, a push or a delimiter.
constexpr uint8_t kMainInput = 8;
constexpr uint8_t kMainOutput = 9;
constexpr uint8_t kMainCollection = 10;
constexpr uint8_t kMainFeature = 11;
constexpr uint8_t kMainEndCollection = 12;

constexpr uint8_t kGlobalUsagePage = 0;
constexpr uint8_t kGlobalLogicalMinimum = 1;
constexpr uint8_t kGlobalLogicalMaximum = 2;
constexpr uint8_t kGlobalPhysicalMinimum = 3;
constexpr uint8_t kGlobalPhysicalMaximum = 4;
constexpr uint8_t kGlobalUnitExponent = 5;
constexpr uint8_t kGlobalUnit = 6;
constexpr uint8_t kGlobalReportSize = 7;
constexpr uint8_t kGlobalReportID = 8;
constexpr uint8_t kGlobalReportCount = 9;
constexpr uint8_t kGlobalPush = 10;
constexpr uint8_t kGlobalPop = 11;

constexpr uint8_t kLocalUsage = 0;
constexpr uint8_t kLocalUsageMinimum = 1;
constexpr uint8_t kLocalUsageMaximum = 2;
constexpr uint8_t kLocalDelimiter = 10;

// Data bits of input, output and feature items.
constexpr uint32_t kFlagConstant = 0x01;
constexpr uint32_t kFlagVariable = 0x02;
constexpr uint32_t kFlagRelative = 0x04;

constexpr uint32_t kMaxUsagePage = 0xFFFF;
constexpr uint32_t kMaxReportID = 0xFF;
// A 4-byte usage carries its page in the high half.
constexpr uint8_t kExtendedUsageBytes = 4;
constexpr uint32_t kUsageIDMask = 0xFFFF;
constexpr unsigned kUsagePageShift = 16;
constexpr unsigned kBitsPerByte = 8;

// Both readings of the data are kept because the right one depends on the item and, for a logical
// maximum, on the minimum before it.
struct Item {
    std::size_t offset = 0;
    uint8_t type = 0;
    uint8_t tag = 0;
    uint8_t size = 0;  // data bytes
    uint32_t udata = 0;
    int64_t sdata = 0;  // udata sign-extended from its size
};

// A push saves this whole struct and a pop brings it all back, the report ID included. Anything
// that has to survive a pop, such as the bits already used in each report, belongs in Parser
// instead.
struct Globals {
    uint32_t usagePage = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
    uint32_t reportSize = 0;
    // 0 means that no report ID is in effect; setReportID refuses 0 as a declared ID, so the two
    // cannot be confused.
    uint8_t reportID = 0;
    uint32_t reportCount = 0;
};

struct Usage {
    uint32_t page = 0;
    uint32_t id = 0;
    bool extended = false;  // gave its own page, so a later usage page does not apply to it
};

// A usage, or a usage minimum/maximum pair, as declared.
struct UsageRange {
    uint32_t page = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    bool extended = false;
};

// Lives from one main item to the next: parseMain replaces it with a fresh one after each main
// item, whatever its tag.
struct Locals {
    std::vector<UsageRange> usages;
    std::optional<Usage> minimum;
    std::size_t minimumOffset = 0;
    int delimiterDepth = 0;
    int delimiterBranch = 0;  // usages after the first delimiter set are alternatives, unused
};

struct Parser {
    Globals globals;
    std::vector<Globals> pushed;
    Locals locals;
    std::size_t collectionDepth = 0;
    // Bits used so far in each report, by kind and ID: an input and an output report with the same
    // ID are laid out separately, each from bit 0.
    std::map<std::pair<ReportKind, uint8_t>, uint32_t> reportBits;
    // Set by the first data item without a report ID. setReportID then refuses any ID, so a
    // descriptor numbers all of its reports or none.
    bool hasUnnumberedData = false;
    ReportDescriptor result;
};

DescriptorError errorAt(std::size_t offset, const std::string& what,
                        const std::string& detail = {}) {
    std::string message = what + " at byte " + std::to_string(offset);
    if (!detail.empty()) message += ": " + detail;
    return {offset, message};
}

// Flips the sign bit and subtracts its weight. For the byte 0x81 the sign is 0x80: 0x81 ^ 0x80 is
// 1, and 1 - 128 is -127; for 0x05 it is 133 - 128, which is 5. Zero bytes return early, as there
// is no sign bit to shift to.
int64_t signExtend(uint32_t value, uint8_t bytes) {
    if (bytes == 0) return 0;
    const uint64_t sign = uint64_t{1} << (bytes * kBitsPerByte - 1);
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

// The size of the item decides, not its value: the 4-byte 0x00010030 is usage 0x30 on page 1
// whatever the current page, while a 1- or 2-byte 0x30 takes the current page and may still be
// moved to a later one by completeUsagePages.
Usage resolveUsage(const Item& item, uint32_t currentPage) {
    if (item.size == kExtendedUsageBytes) {
        return {item.udata >> kUsagePageShift, item.udata & kUsageIDMask, true};
    }
    return {currentPage, item.udata, false};
}

// Hands out the usage of each value in turn: the declared usages in order, then the last one
// again for every value beyond them.
class UsageCursor {
  public:
    // Keeps a reference, so the ranges must outlive the cursor and stay unchanged while it is in
    // use. They must not be empty when next() is called, which indexes them without a check.
    explicit UsageCursor(const std::vector<UsageRange>& ranges) : ranges_(ranges) {}

    Usage next() {
        const UsageRange& range = ranges_[index_];
        const Usage usage{range.page, range.first + step_, range.extended};
        // With the ranges 4 to 5 and 9 to 9 the calls give 4, 5, 9, 9 and so on: at the end of the
        // last range neither branch moves, which is what repeats the last usage.
        if (range.first + step_ < range.last) {
            ++step_;
        } else if (index_ + 1 < ranges_.size()) {
            ++index_;
            step_ = 0;
        }
        return usage;
    }

  private:
    const std::vector<UsageRange>& ranges_;
    std::size_t index_ = 0;
    uint32_t step_ = 0;
};

// ---- Reading items ----

Failure readShortItem(const uint8_t* bytes, std::size_t length, std::size_t offset, Item& item) {
    // The caller guarantees that offset is below length, so the prefix can be read and the
    // subtraction below cannot wrap.
    const uint8_t prefix = bytes[offset];
    item.offset = offset;
    item.size = kDataSizes[prefix & kSizeMask];
    item.type = (prefix >> kTypeShift) & kTypeMask;
    item.tag = prefix >> kTagShift;
    const std::size_t left = length - offset - 1;
    if (left < item.size) {
        return errorAt(
            offset, "truncated item",
            std::to_string(item.size) + " data bytes declared, " + std::to_string(left) + " left");
    }
    item.udata = 0;
    for (uint8_t i = 0; i < item.size; ++i) {
        // Data bytes come low byte first: FF 00 gives 255. The widening to 32 bits before the
        // shift keeps the fourth byte from being shifted into the sign of an int.
        item.udata |= uint32_t{bytes[offset + 1 + i]} << (i * kBitsPerByte);
    }
    item.sdata = signExtend(item.udata, item.size);
    return std::nullopt;
}

// No long items are defined; their bytes are skipped, after checking they are all there.
Failure skipLongItem(const uint8_t* bytes, std::size_t length, std::size_t& offset) {
    const std::size_t left = length - offset;
    if (left < kLongItemHeaderBytes) {
        return errorAt(offset, "truncated long item",
                       "header needs 3 bytes, " + std::to_string(left) + " left");
    }
    // The size byte counts only the data after the 3-byte header, so FE 02 10 AA BB moves the
    // offset on by 5. The offset changes only on success, so that errors point at the prefix.
    const std::size_t dataSize = bytes[offset + 1];
    if (left - kLongItemHeaderBytes < dataSize) {
        return errorAt(offset, "truncated long item",
                       std::to_string(dataSize) + " data bytes declared, " +
                           std::to_string(left - kLongItemHeaderBytes) + " left");
    }
    offset += kLongItemHeaderBytes + dataSize;
    return std::nullopt;
}

// ---- Global items ----

Failure setUsagePage(Parser& parser, const Item& item) {
    if (item.udata > kMaxUsagePage) {
        return errorAt(item.offset, "usage page wider than 16 bits", std::to_string(item.udata));
    }
    parser.globals.usagePage = item.udata;
    return std::nullopt;
}

// The maximum's sign follows the minimum in effect when it is read: `25 FF` is 255 after a
// minimum of 0 and -1 after a minimum of -127.
void setLogicalMaximum(Parser& parser, const Item& item) {
    parser.globals.logicalMax = parser.globals.logicalMin < 0 ? item.sdata : int64_t{item.udata};
}

Failure setReportSize(Parser& parser, const Item& item) {
    // The limit keeps each value narrow enough for the 64-bit arithmetic in extractValue.
    if (item.udata > kMaxReportSizeBits) {
        return errorAt(
            item.offset, "report size too large",
            std::to_string(item.udata) + " bits, at most " + std::to_string(kMaxReportSizeBits));
    }
    parser.globals.reportSize = item.udata;
    return std::nullopt;
}

// Switching back to an ID used earlier is allowed: the next data item continues where that
// report's bits left off, since the totals are kept per ID.
Failure setReportID(Parser& parser, const Item& item) {
    if (item.udata == 0) return errorAt(item.offset, "invalid report ID 0");
    if (item.udata > kMaxReportID) {
        return errorAt(item.offset, "report ID too large", std::to_string(item.udata));
    }
    if (parser.hasUnnumberedData) {
        return errorAt(item.offset, "report ID after data items without one",
                       "their reports could not be told apart");
    }
    parser.globals.reportID = static_cast<uint8_t>(item.udata);
    parser.result.usesReportIDs = true;
    return std::nullopt;
}

Failure setReportCount(Parser& parser, const Item& item) {
    if (item.udata > kMaxReportBits) {
        return errorAt(item.offset, "report count too large", std::to_string(item.udata));
    }
    parser.globals.reportCount = item.udata;
    return std::nullopt;
}

// The depth limit bounds the memory that a descriptor made of push items can take.
Failure pushGlobals(Parser& parser, const Item& item) {
    if (parser.pushed.size() >= kMaxPushDepth) {
        return errorAt(item.offset, "push nested too deep",
                       "at most " + std::to_string(kMaxPushDepth));
    }
    parser.pushed.push_back(parser.globals);
    return std::nullopt;
}

Failure popGlobals(Parser& parser, const Item& item) {
    if (parser.pushed.empty()) return errorAt(item.offset, "pop without push");
    parser.globals = parser.pushed.back();
    parser.pushed.pop_back();
    return std::nullopt;
}

Failure parseGlobal(Parser& parser, const Item& item) {
    switch (item.tag) {
        case kGlobalUsagePage:
            return setUsagePage(parser, item);
        case kGlobalLogicalMinimum:
            // The minimum is always read as signed: 15 81 is -127, and 255 needs two data bytes,
            // 26 FF 00 being the like for a maximum. Its sign also decides how a later maximum is
            // read and how extractValue reads the field.
            parser.globals.logicalMin = item.sdata;
            return std::nullopt;
        case kGlobalLogicalMaximum:
            setLogicalMaximum(parser, item);
            return std::nullopt;
        case kGlobalPhysicalMinimum:
        case kGlobalPhysicalMaximum:
        case kGlobalUnitExponent:
        case kGlobalUnit:
            // Physical units do not change where values sit or what they read as.
            return std::nullopt;
        case kGlobalReportSize:
            return setReportSize(parser, item);
        case kGlobalReportID:
            return setReportID(parser, item);
        case kGlobalReportCount:
            return setReportCount(parser, item);
        case kGlobalPush:
            return pushGlobals(parser, item);
        case kGlobalPop:
            return popGlobals(parser, item);
        default:
            return errorAt(item.offset, "unknown global item tag", std::to_string(item.tag));
    }
}

// ---- Local items ----

void addUsage(Parser& parser, const Item& item) {
    const Usage usage = resolveUsage(item, parser.globals.usagePage);
    // A single usage is stored as a range whose first and last are equal, so the cursor needs no
    // separate case for it.
    parser.locals.usages.push_back({usage.page, usage.id, usage.id, usage.extended});
}

void setUsageMinimum(Parser& parser, const Item& item) {
    parser.locals.minimum = resolveUsage(item, parser.globals.usagePage);
    parser.locals.minimumOffset = item.offset;
}

Failure setUsageMaximum(Parser& parser, const Item& item) {
    // Each maximum uses up the minimum before it, so several pairs may follow one another before a
    // main item, but one minimum cannot serve two maximums.
    if (!parser.locals.minimum) return errorAt(item.offset, "usage maximum without usage minimum");
    const Usage first = *parser.locals.minimum;
    const Usage last = resolveUsage(item, parser.globals.usagePage);
    parser.locals.minimum.reset();
    if (first.page != last.page) return errorAt(item.offset, "usage range crosses usage pages");
    if (last.id < first.id) return errorAt(item.offset, "usage maximum below usage minimum");
    parser.locals.usages.push_back(
        {first.page, first.id, last.id, first.extended || last.extended});
    return std::nullopt;
}

// Delimiters group alternative usages for one control; like the kernel, only the first set is
// used.
Failure setDelimiter(Parser& parser, const Item& item) {
    // Any nonzero value opens a set and 0 closes it. The depth is therefore only ever 0 or 1,
    // while the branch count goes up with each open and is not lowered by a close.
    Locals& locals = parser.locals;
    if (item.udata != 0) {
        if (locals.delimiterDepth != 0) return errorAt(item.offset, "nested delimiter");
        ++locals.delimiterDepth;
        ++locals.delimiterBranch;
        return std::nullopt;
    }
    if (locals.delimiterDepth == 0) return errorAt(item.offset, "delimiter close without open");
    --locals.delimiterDepth;
    return std::nullopt;
}

// Holds from the second open delimiter until the next main item clears the locals, even after that
// set has been closed.
bool isAlternativeUsage(const Parser& parser) {
    return parser.locals.delimiterBranch > 1;
}

Failure parseLocal(Parser& parser, const Item& item) {
    switch (item.tag) {
        case kLocalUsage:
            if (!isAlternativeUsage(parser)) addUsage(parser, item);
            return std::nullopt;
        case kLocalUsageMinimum:
            if (!isAlternativeUsage(parser)) setUsageMinimum(parser, item);
            return std::nullopt;
        case kLocalUsageMaximum:
            // The minimum of an alternative range was dropped as well, so passing its maximum on
            // would fail with "usage maximum without usage minimum".
            if (isAlternativeUsage(parser)) return std::nullopt;
            return setUsageMaximum(parser, item);
        case kLocalDelimiter:
            return setDelimiter(parser, item);
        default:
            // Designator and string indexes, and tags nobody defined, name nothing we use.
            return std::nullopt;
    }
}

// ---- Main items ----

// A usage page may follow the short usages it applies to, as long as it comes before the main
// item: the trailing short usages take the page in effect now.
void completeUsagePages(Parser& parser) {
    const uint32_t page = parser.globals.usagePage;
    auto& usages = parser.locals.usages;
    for (auto it = usages.rbegin(); it != usages.rend(); ++it) {
        if (it->extended) continue;
        if (it->page == page) break;
        it->page = page;
    }
}

// The counterpart of the check in setReportID. A data item can lack an ID in a numbered descriptor
// when a pop restores globals that were pushed before the first report ID.
Failure checkReportNumbering(Parser& parser, const Item& item) {
    if (parser.globals.reportID != 0) return std::nullopt;
    if (parser.result.usesReportIDs) {
        return errorAt(item.offset, "data item without a report ID",
                       "the descriptor numbers its reports");
    }
    parser.hasUnnumberedData = true;
    return std::nullopt;
}

// Checked at the data item rather than when either limit is set, because the two arrive in
// separate items and may be out of order in between. Equal limits pass, as do the initial 0 and 0.
Failure checkLogicalRange(const Parser& parser, const Item& item) {
    const Globals& globals = parser.globals;
    if (globals.logicalMax >= globals.logicalMin) return std::nullopt;
    return errorAt(item.offset, "logical maximum below logical minimum",
                   std::to_string(globals.logicalMax) + " < " + std::to_string(globals.logicalMin));
}

// Places the item's values at the end of its report; sets `firstBit` to where they start.
Failure reserveBits(Parser& parser, const Item& item, ReportKind kind, uint32_t& firstBit) {
    const Globals& globals = parser.globals;
    if (globals.reportCount > 0 && globals.reportSize == 0) {
        return errorAt(item.offset, "report size 0",
                       std::to_string(globals.reportCount) + " values of no width");
    }
    // A report seen for the first time starts at 0 bits. No room is set aside for the report ID
    // byte, so offsets count from the first byte after it.
    uint32_t& bits = parser.reportBits[{kind, globals.reportID}];
    // Computed in 64 bits so that a large size times a large count cannot wrap round and slip
    // under the limit.
    const uint64_t total = uint64_t{bits} + uint64_t{globals.reportSize} * globals.reportCount;
    if (total > kMaxReportBits) {
        return errorAt(item.offset, "report too long",
                       "report " + std::to_string(globals.reportID) + " would have " +
                           std::to_string(total) + " bits, at most " +
                           std::to_string(kMaxReportBits));
    }
    // Checked before any element is added, so a short descriptor with a huge report count is
    // refused before it can take the memory.
    if (parser.result.elements.size() + globals.reportCount > kMaxElements) {
        return errorAt(item.offset, "too many values",
                       "at most " + std::to_string(kMaxElements) + " in all");
    }
    firstBit = bits;
    bits = static_cast<uint32_t>(total);
    if (kind == ReportKind::Input) {
        // Rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2. Each further input item of the
        // report overwrites the entry with the longer length.
        parser.result.inputReportBytes[globals.reportID] = (bits + kBitsPerByte - 1) / kBitsPerByte;
    }
    return std::nullopt;
}

// Adds one element per value. With size 1, count 3, usages 1 to 3 and first bit 8, variable data
// gives bits 8, 9 and 10 with usages 1, 2 and 3. Array data gives the same offsets, but its
// elements carry only the page of the first usage, since the value in the report is what selects
// the usage.
void appendElements(Parser& parser, const Item& item, ReportKind kind, uint32_t firstBit) {
    const Globals& globals = parser.globals;
    const std::vector<UsageRange>& usages = parser.locals.usages;
    DescriptorElement element;
    element.kind = kind;
    element.reportID = globals.reportID;
    element.logicalMin = globals.logicalMin;
    element.logicalMax = globals.logicalMax;
    element.bitSize = globals.reportSize;
    element.isConstant = (item.udata & kFlagConstant) != 0;
    element.isVariable = (item.udata & kFlagVariable) != 0;
    element.isRelative = (item.udata & kFlagRelative) != 0;
    // Padding is decided by the lack of usages, not by the constant flag. It also keeps the loop
    // from calling next() on an empty list.
    element.isPadding = usages.empty();
    if (!element.isPadding && !element.isVariable) element.usagePage = usages.front().page;
    UsageCursor cursor(usages);
    for (uint32_t i = 0; i < globals.reportCount; ++i) {
        element.bitOffset = firstBit + i * globals.reportSize;
        if (!element.isPadding && element.isVariable) {
            const Usage usage = cursor.next();
            element.usagePage = usage.page;
            element.usage = usage.id;
        }
        parser.result.elements.push_back(element);
    }
}

// The order matters: reserveBits checks the limits and fixes the position before anything is
// appended, and the usage pages must be settled before appendElements copies them into the
// elements.
Failure addDataItem(Parser& parser, const Item& item, ReportKind kind) {
    if (Failure failure = checkReportNumbering(parser, item)) return failure;
    if (Failure failure = checkLogicalRange(parser, item)) return failure;
    uint32_t firstBit = 0;
    if (Failure failure = reserveBits(parser, item, kind, firstBit)) return failure;
    completeUsagePages(parser);
    appendElements(parser, item, kind, firstBit);
    return std::nullopt;
}

// Only the depth is tracked, to check that collections balance; elements do not record which
// collection they are in.
Failure openCollection(Parser& parser, const Item& item) {
    if (parser.collectionDepth >= kMaxCollectionDepth) {
        return errorAt(item.offset, "collections nested too deep",
                       "at most " + std::to_string(kMaxCollectionDepth));
    }
    ++parser.collectionDepth;
    return std::nullopt;
}

Failure closeCollection(Parser& parser, const Item& item) {
    if (parser.collectionDepth == 0)
        return errorAt(item.offset, "end collection without collection");
    --parser.collectionDepth;
    return std::nullopt;
}

Failure checkLocalsComplete(const Parser& parser, const Item& item) {
    if (parser.locals.delimiterDepth != 0) {
        return errorAt(item.offset, "main item inside an open delimiter set");
    }
    if (parser.locals.minimum) {
        return errorAt(parser.locals.minimumOffset, "usage minimum without usage maximum");
    }
    return std::nullopt;
}

Failure dispatchMain(Parser& parser, const Item& item) {
    switch (item.tag) {
        case kMainInput:
            return addDataItem(parser, item, ReportKind::Input);
        case kMainOutput:
            return addDataItem(parser, item, ReportKind::Output);
        case kMainFeature:
            return addDataItem(parser, item, ReportKind::Feature);
        case kMainCollection:
            return openCollection(parser, item);
        case kMainEndCollection:
            return closeCollection(parser, item);
        default:
            // An undefined main item describes no values; the kernel skips it too.
            return std::nullopt;
    }
}

Failure parseMain(Parser& parser, const Item& item) {
    if (Failure failure = checkLocalsComplete(parser, item)) return failure;
    Failure failure = dispatchMain(parser, item);
    // Clearing after collections too keeps a usage that names a collection from being handed to
    // the first data item inside it.
    parser.locals = Locals{};
    return failure;
}

Failure parseShortItem(Parser& parser, const uint8_t* bytes, std::size_t length,
                       std::size_t& offset) {
    Item item;
    if (Failure failure = readShortItem(bytes, length, offset, item)) return failure;
    // Moves past the prefix and the data before the item is interpreted. That is at least one
    // byte, so the main loop always advances; errors still point at the item through its own
    // offset.
    offset += 1 + item.size;
    switch (item.type) {
        case kTypeMain:
            return parseMain(parser, item);
        case kTypeGlobal:
            return parseGlobal(parser, item);
        case kTypeLocal:
            return parseLocal(parser, item);
        default:
            // Reserved item type: nothing to interpret.
            return std::nullopt;
    }
}

// These errors carry the descriptor's length as their offset, one past its last byte, because what
// is missing would have come there.
Failure checkComplete(const Parser& parser, std::size_t length) {
    if (parser.collectionDepth != 0) {
        return errorAt(length, "collection not closed at the end of the descriptor",
                       std::to_string(parser.collectionDepth) + " open");
    }
    if (parser.locals.delimiterDepth != 0) {
        return errorAt(length, "delimiter set not closed at the end of the descriptor");
    }
    return std::nullopt;
}

}  // namespace

std::variant<ReportDescriptor, DescriptorError> parseReportDescriptor(const uint8_t* bytes,
                                                                      std::size_t length) {
    // A null pointer with length 0 passes and gives a descriptor with no elements.
    if (bytes == nullptr && length > 0) return errorAt(0, "no descriptor bytes");
    Parser parser;
    std::size_t offset = 0;
    while (offset < length) {
        // The long prefix has to be tested first. Read as a short item, 0xFE would be a reserved
        // type with 2 data bytes, and parsing would go on from the wrong byte.
        Failure failure = bytes[offset] == kLongItemPrefix
                              ? skipLongItem(bytes, length, offset)
                              : parseShortItem(parser, bytes, length, offset);
        if (failure) return *failure;
    }
    if (Failure failure = checkComplete(parser, length)) return *failure;
    return std::move(parser.result);
}

// The payload must start after any report ID byte, as offsets do not count it. A value that lies
// wholly or partly beyond the payload gives none. The logical limits are not enforced: a value
// outside them is returned as read.
std::optional<int64_t> extractValue(const DescriptorElement& element, const uint8_t* payload,
                                    std::size_t length) {
    // A width of 0 would break the end bit and sign shift below, and wider values could run past
    // the 64 bits of raw.
    if (element.bitSize == 0 || element.bitSize > kMaxReportSizeBits) return std::nullopt;
    const uint64_t endBit = uint64_t{element.bitOffset} + element.bitSize;
    const uint64_t lastByte = (endBit - 1) / kBitsPerByte;
    if (payload == nullptr || lastByte >= length) return std::nullopt;
    // Report bits run from the low bit of each byte up, bytes in order: a value of up to 32 bits
    // at any bit offset spans at most 5 bytes.
    const uint64_t firstByte = element.bitOffset / kBitsPerByte;
    uint64_t raw = 0;
    for (uint64_t i = firstByte; i <= lastByte; ++i) {
        raw |= uint64_t{payload[i]} << ((i - firstByte) * kBitsPerByte);
    }
    raw >>= element.bitOffset % kBitsPerByte;
    // For 12 bits at offset 4 in the bytes F0 FF, raw is 0xFFF0, then 0xFFF after the shift. The
    // sign is 0x800 and the mask 0xFFF, which cuts off bits of the next value. With a negative
    // logical minimum the result is 0x7FF - 0x800 = -1, otherwise 4095.
    const uint64_t sign = uint64_t{1} << (element.bitSize - 1);
    raw &= (sign << 1) - 1;
    if (element.logicalMin < 0)
        return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
    return static_cast<int64_t>(raw);
}

}  // namespace sim

#include "common/hid_descriptor.h"

#include <algorithm>
#include <utility>

namespace hidparse {
namespace {

using Failure = std::optional<DescriptorError>;

// Item prefix: bits 0-1 data size code, bits 2-3 type, bits 4-7 tag.
constexpr uint8_t kSizeMask = 0x03;
constexpr uint8_t kTypeShift = 2;
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kTagShift = 4;
constexpr uint8_t kDataSizes[] = {0, 1, 2, 4};

// A long item: this prefix, one byte of data size, one byte of tag, then the data.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kLongItemHeaderBytes = 3;

constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;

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

constexpr uint32_t kMaxReportID = 0xFF;
// A 4-byte usage carries its page in the high half; shorter ones take the usage page in effect.
constexpr uint8_t kShortUsageMaxBytes = 2;
constexpr uint32_t kUsageIDMask = 0xFFFF;
constexpr unsigned kUsagePageShift = 16;
constexpr unsigned kBitsPerByte = 8;

struct Item {
    std::size_t offset = 0;
    uint8_t type = 0;
    uint8_t tag = 0;
    uint8_t size = 0;  // data bytes
    uint32_t udata = 0;
    int64_t sdata = 0;  // udata sign-extended from its size
};

// As the kernel keeps them: the usage page as given, the logical range in 32 bits.
struct Globals {
    uint32_t usagePage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    uint32_t reportSize = 0;
    uint8_t reportID = 0;
    uint32_t reportCount = 0;
};

struct Usage {
    uint32_t page = 0;
    uint32_t id = 0;
};

// A usage, or the usages from a minimum to a maximum. Extended ones (from 4-byte items) carry
// page and ID together in `first` and `last`; short ones hold IDs and take `page`.
struct UsageRange {
    uint32_t page = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    bool extended = false;

    uint64_t count() const { return uint64_t{last} - first + 1; }
    Usage at(uint32_t step) const {
        if (!extended) return {page, first + step};
        const uint32_t value = first + step;
        return {value >> kUsagePageShift, value & kUsageIDMask};
    }
};

struct Locals {
    std::vector<UsageRange> usages;
    uint32_t usageCount = 0;
    uint32_t usageMinimum = 0;  // the item's data as given, 0 when none came
    int delimiterDepth = 0;
    int delimiterBranch = 0;  // usages after the first delimiter set are alternatives, unused
};

struct Parser {
    Globals globals;
    std::vector<Globals> pushed;
    Locals locals;
    std::size_t collectionDepth = 0;
    std::map<std::pair<ReportKind, uint8_t>, uint32_t> reportBits;
    std::map<std::pair<ReportKind, uint8_t>, std::size_t> reportFields;
    ReportDescriptor result;
};

DescriptorError errorAt(std::size_t offset, const std::string& what,
                        const std::string& detail = {}) {
    std::string message = what + " at byte " + std::to_string(offset);
    if (!detail.empty()) message += ": " + detail;
    return {offset, message};
}

int64_t signExtend(uint32_t value, uint8_t bytes) {
    if (bytes == 0) return 0;
    const uint64_t sign = uint64_t{1} << (bytes * kBitsPerByte - 1);
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

// The logical range as elements show it: the maximum is unsigned unless the minimum is negative.
int64_t shownMinimum(const Globals& globals) {
    return globals.logicalMin;
}

int64_t shownMaximum(const Globals& globals) {
    if (globals.logicalMin < 0) return globals.logicalMax;
    return static_cast<uint32_t>(globals.logicalMax);
}

// Hands out the usage of each value in turn: the declared usages in order, then the last one
// again for every value beyond them.
class UsageCursor {
  public:
    explicit UsageCursor(const std::vector<UsageRange>& ranges) : ranges_(ranges) {}

    Usage next() {
        const UsageRange& range = ranges_[index_];
        const Usage usage = range.at(step_);
        if (step_ + 1 < range.count()) {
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
        item.udata |= uint32_t{bytes[offset + 1 + i]} << (i * kBitsPerByte);
    }
    item.sdata = signExtend(item.udata, item.size);
    return std::nullopt;
}

// No long items are defined. The kernel refuses a descriptor with one; the HID specification lets
// a parser skip them, and so do we, after checking their bytes are all there.
Failure skipLongItem(const uint8_t* bytes, std::size_t length, std::size_t& offset) {
    const std::size_t left = length - offset;
    if (left < kLongItemHeaderBytes) {
        return errorAt(offset, "truncated long item",
                       "header needs 3 bytes, " + std::to_string(left) + " left");
    }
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

// The kernel takes a usage page of any width and pairs only its low 16 bits with usages.
void setUsagePage(Parser& parser, const Item& item) {
    parser.globals.usagePage = item.udata;
}

// The maximum's sign follows the minimum in effect when it is read: `25 FF` is 255 after a
// minimum of 0 and -1 after a minimum of -127. Both are kept in 32 bits, as the kernel keeps them.
void setLogicalMaximum(Parser& parser, const Item& item) {
    parser.globals.logicalMax = parser.globals.logicalMin < 0 ? static_cast<int32_t>(item.sdata)
                                                              : static_cast<int32_t>(item.udata);
}

Failure setReportSize(Parser& parser, const Item& item) {
    if (item.udata > kMaxReportSizeBits) {
        return errorAt(
            item.offset, "report size too large",
            std::to_string(item.udata) + " bits, at most " + std::to_string(kMaxReportSizeBits));
    }
    parser.globals.reportSize = item.udata;
    return std::nullopt;
}

Failure setReportID(Parser& parser, const Item& item) {
    if (item.udata == 0) return errorAt(item.offset, "invalid report ID 0");
    if (item.udata > kMaxReportID) {
        return errorAt(item.offset, "report ID too large", std::to_string(item.udata));
    }
    parser.globals.reportID = static_cast<uint8_t>(item.udata);
    parser.result.usesReportIDs = true;
    return std::nullopt;
}

Failure setReportCount(Parser& parser, const Item& item) {
    if (item.udata > kMaxUsages) {
        return errorAt(item.offset, "report count too large", std::to_string(item.udata));
    }
    parser.globals.reportCount = item.udata;
    return std::nullopt;
}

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
            setUsagePage(parser, item);
            return std::nullopt;
        case kGlobalLogicalMinimum:
            parser.globals.logicalMin = static_cast<int32_t>(item.sdata);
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

Failure addUsages(Parser& parser, const Item& item, UsageRange range) {
    Locals& locals = parser.locals;
    if (locals.usageCount + range.count() > kMaxUsages) {
        return errorAt(item.offset, "usage index exceeded",
                       "at most " + std::to_string(kMaxUsages) + " usages for one main item");
    }
    locals.usages.push_back(range);
    locals.usageCount += static_cast<uint32_t>(range.count());
    return std::nullopt;
}

UsageRange usagesFromItem(const Parser& parser, const Item& item, uint32_t first, uint32_t last) {
    if (item.size > kShortUsageMaxBytes) return {0, first, last, true};
    return {parser.globals.usagePage & kUsageIDMask, first, last, false};
}

Failure addUsage(Parser& parser, const Item& item) {
    return addUsages(parser, item, usagesFromItem(parser, item, item.udata, item.udata));
}

// The kernel's reading of a usage range, guesses included: a maximum without a minimum starts
// at usage 0; a minimum without a maximum is dropped at the main item; a range the kernel
// finds too long (which includes a maximum below the minimum, through its unsigned
// subtraction) ends at the usage number equal to the room left; a minimum above the
// (possibly cut) maximum gives no usages. The maximum's size says whether the usages take the
// current page.
Failure setUsageMaximum(Parser& parser, const Item& item) {
    const Locals& locals = parser.locals;
    const uint32_t minimum = locals.usageMinimum;
    uint32_t maximum = item.udata;
    const uint32_t span = maximum - minimum;
    if (static_cast<uint32_t>(span + locals.usageCount) >= kMaxUsages) {
        maximum = kMaxUsages - locals.usageCount;
        if (maximum == 0) return errorAt(item.offset, "no more usage index available");
    }
    if (minimum > maximum) return std::nullopt;
    return addUsages(parser, item, usagesFromItem(parser, item, minimum, maximum));
}

// Delimiters group alternative usages for one control; like the kernel, only the first set is
// used.
Failure setDelimiter(Parser& parser, const Item& item) {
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

bool isAlternativeUsage(const Parser& parser) {
    return parser.locals.delimiterBranch > 1;
}

Failure parseLocal(Parser& parser, const Item& item) {
    switch (item.tag) {
        case kLocalUsage:
            if (isAlternativeUsage(parser)) return std::nullopt;
            return addUsage(parser, item);
        case kLocalUsageMinimum:
            if (!isAlternativeUsage(parser)) parser.locals.usageMinimum = item.udata;
            return std::nullopt;
        case kLocalUsageMaximum:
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
// item: the trailing short usages take the page in effect now, back to the first one that has
// it already (the kernel compares the page as given, so one wider than 16 bits matches none).
void completeUsagePages(Parser& parser) {
    const uint32_t page = parser.globals.usagePage;
    auto& usages = parser.locals.usages;
    for (auto it = usages.rbegin(); it != usages.rend(); ++it) {
        if (it->extended) continue;
        if (it->page == page) break;
        it->page = page & kUsageIDMask;
    }
}

// Compared as the kernel compares them: signed when the minimum is negative, unsigned
// otherwise. Padding and items without values are checked too.
Failure checkLogicalRange(const Parser& parser, const Item& item) {
    const Globals& globals = parser.globals;
    if (shownMaximum(globals) >= shownMinimum(globals)) return std::nullopt;
    return errorAt(
        item.offset, "logical maximum below logical minimum",
        std::to_string(shownMaximum(globals)) + " < " + std::to_string(shownMinimum(globals)));
}

// Places the item's values at the end of its report; sets `firstBit` to where they start. Values
// of no width (report size 0, which shipping devices declare) take no bits.
Failure reserveBits(Parser& parser, const Item& item, ReportKind kind, uint32_t& firstBit) {
    const Globals& globals = parser.globals;
    uint32_t& bits = parser.reportBits[{kind, globals.reportID}];
    const uint64_t total = uint64_t{bits} + uint64_t{globals.reportSize} * globals.reportCount;
    if (total > kMaxReportBits) {
        return errorAt(item.offset, "report too long",
                       "report " + std::to_string(globals.reportID) + " would have " +
                           std::to_string(total) + " bits, at most " +
                           std::to_string(kMaxReportBits));
    }
    firstBit = bits;
    bits = static_cast<uint32_t>(total);
    if (kind == ReportKind::Input) {
        parser.result.inputReportBytes[globals.reportID] = (bits + kBitsPerByte - 1) / kBitsPerByte;
    }
    return std::nullopt;
}

// Whether the item's values become elements. Values of no width are none. Like the kernel,
// a report keeps at most kMaxFieldsPerReport main items with usages; later ones still take
// their bits but give no values.
bool givesValues(Parser& parser, ReportKind kind) {
    const Globals& globals = parser.globals;
    if (parser.locals.usageCount > 0) {
        std::size_t& fields = parser.reportFields[{kind, globals.reportID}];
        if (fields == kMaxFieldsPerReport) return false;
        ++fields;
    }
    return globals.reportSize > 0 && globals.reportCount > 0;
}

Failure checkValueCount(const Parser& parser, const Item& item) {
    if (parser.result.elements.size() + parser.globals.reportCount <= kMaxElements) {
        return std::nullopt;
    }
    return errorAt(item.offset, "too many values",
                   "at most " + std::to_string(kMaxElements) + " in all");
}

void appendElements(Parser& parser, const Item& item, ReportKind kind, uint32_t firstBit) {
    const Globals& globals = parser.globals;
    const std::vector<UsageRange>& usages = parser.locals.usages;
    DescriptorElement element;
    element.kind = kind;
    element.reportID = globals.reportID;
    element.logicalMin = shownMinimum(globals);
    element.logicalMax = shownMaximum(globals);
    element.bitSize = globals.reportSize;
    element.isConstant = (item.udata & kFlagConstant) != 0;
    element.isVariable = (item.udata & kFlagVariable) != 0;
    element.isRelative = (item.udata & kFlagRelative) != 0;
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

// A data item without a report ID in a descriptor that numbers its reports goes to report 0,
// the kernel's guess; such reports arrive with a 0 in front.
Failure addDataItem(Parser& parser, const Item& item, ReportKind kind) {
    if (Failure failure = checkLogicalRange(parser, item)) return failure;
    uint32_t firstBit = 0;
    if (Failure failure = reserveBits(parser, item, kind, firstBit)) return failure;
    if (!givesValues(parser, kind)) return std::nullopt;
    if (Failure failure = checkValueCount(parser, item)) return failure;
    completeUsagePages(parser);
    appendElements(parser, item, kind, firstBit);
    return std::nullopt;
}

// The depth is a count, and the descriptor's length bounds it: no limit of our own is needed.
void openCollection(Parser& parser) {
    ++parser.collectionDepth;
}

Failure closeCollection(Parser& parser, const Item& item) {
    if (parser.collectionDepth == 0)
        return errorAt(item.offset, "end collection without collection");
    --parser.collectionDepth;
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
            openCollection(parser);
            return std::nullopt;
        case kMainEndCollection:
            return closeCollection(parser, item);
        default:
            // An undefined main item describes no values; the kernel skips it too.
            return std::nullopt;
    }
}

// Every main item clears the locals, an open delimiter set and a lone usage minimum included:
// the kernel takes a main item inside a delimiter set and starts afresh after it.
Failure parseMain(Parser& parser, const Item& item) {
    Failure failure = dispatchMain(parser, item);
    parser.locals = Locals{};
    return failure;
}

Failure parseShortItem(Parser& parser, const uint8_t* bytes, std::size_t length,
                       std::size_t& offset) {
    Item item;
    if (Failure failure = readShortItem(bytes, length, offset, item)) return failure;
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
    if (bytes == nullptr && length > 0) return errorAt(0, "no descriptor bytes");
    Parser parser;
    std::size_t offset = 0;
    while (offset < length) {
        Failure failure = bytes[offset] == kLongItemPrefix
                              ? skipLongItem(bytes, length, offset)
                              : parseShortItem(parser, bytes, length, offset);
        if (failure) return *failure;
    }
    if (Failure failure = checkComplete(parser, length)) return *failure;
    return std::move(parser.result);
}

std::optional<int64_t> extractValueBits(const DescriptorElement& element, const uint8_t* payload,
                                        std::size_t length) {
    if (element.bitSize == 0 || element.bitSize > kMaxReportSizeBits) return std::nullopt;
    const uint64_t endBit = uint64_t{element.bitOffset} + element.bitSize;
    if (payload == nullptr || (endBit - 1) / kBitsPerByte >= length) return std::nullopt;
    // Report bits run from the low bit of each byte up, bytes in order: the low 32 bits of a
    // value at any bit offset span at most 5 bytes.
    const uint32_t bits = std::min(element.bitSize, kMaxValueBits);
    const uint64_t firstByte = element.bitOffset / kBitsPerByte;
    const uint64_t lastByte = (uint64_t{element.bitOffset} + bits - 1) / kBitsPerByte;
    uint64_t raw = 0;
    for (uint64_t i = firstByte; i <= lastByte; ++i) {
        raw |= uint64_t{payload[i]} << ((i - firstByte) * kBitsPerByte);
    }
    raw >>= element.bitOffset % kBitsPerByte;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    raw &= (sign << 1) - 1;
    if (element.logicalMin < 0)
        return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
    return static_cast<int64_t>(raw);
}

}  // namespace hidparse

// The engine's records, with its k-prefixed member names. Every member that holds its zero
// value (empty text or list, 0, false, an absent optional) is left out when a record is
// written, so a record with nothing set is {}; reading ignores members a record does not
// declare. Nested records are optional: present means written, even when empty. Members whose
// content the program never looks at are kept as JSON trees (Any).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pavo/errors.h"
#include "pavo/rawjson.h"
#include "pavo/session.h"

namespace kivo::pavo {

using Any = nlohmann::ordered_json;

// Each record's JSON form is declared here and defined once, in records.cpp, which includes this
// file with KIVO_PAVO_RECORDS_DEFINE set: the member lists below are the only ones, and a file that
// reads or writes a record does not compile the conversions again.
#ifndef KIVO_PAVO_RECORDS_DEFINE
#define PAVO_RECORD(Type, ...)                            \
  void to_json(nlohmann::ordered_json& j, const Type& v); \
  void from_json(const nlohmann::json& j, Type& v);
#endif

// Handles are 64-bit numbers on the wire, and the program keeps them as int: one outside that
// range is refused, since cutting it down would send later calls to another object.
void to_json(nlohmann::ordered_json& j, const ObjectInterface& v);
void from_json(const nlohmann::json& j, ObjectInterface& v);

// ---- records the program sends ----

struct NxInfo {
  std::string kId;
  std::string kType;
  bool operator==(const NxInfo&) const = default;
};
PAVO_RECORD(NxInfo, kId, kType)

// A record without members, written as {} whenever present.
struct NxMetaDef {
  bool operator==(const NxMetaDef&) const = default;
};
// Declared by hand because PAVO_RECORD expands to a member access for each name in its list, and
// this record has no name to give.
void to_json(nlohmann::ordered_json& j, const NxMetaDef&);
// Takes any JSON without looking at it, so a kMetaDef of {"title":"x"} read into a record is
// written back as {}.
void from_json(const nlohmann::json&, NxMetaDef&);

struct BookmarkListDef {
  std::string kType;
  // The text is JSON, not a string to be quoted: {"a": 1} goes out as the object {"a":1}. Text
  // that json::Compact rejects makes to_json throw while the tree is built, which MarshalRecord
  // turns into an error.
  RawJson kData;
  bool kIncludePatches = false;
};
PAVO_RECORD(BookmarkListDef, kType, kData, kIncludePatches)

struct DimensionListDef {
  std::string kType;
  RawJson kData;
};
PAVO_RECORD(DimensionListDef, kType, kData)

struct MeasureListDef {
  std::string kType;
  RawJson kData;
};
PAVO_RECORD(MeasureListDef, kType, kData)

struct VariableListDef {
  std::string kType;
  // A false flag has no key in the output, so false and not set look the same on the wire.
  bool kShowReserved = false;
  bool kShowConfig = false;
  RawJson kData;
  bool kShowSession = false;
};
PAVO_RECORD(VariableListDef, kType, kShowReserved, kShowConfig, kData, kShowSession)

struct ValueExpr {
  std::string kv;
};
PAVO_RECORD(ValueExpr, kv)

struct StringExpr {
  std::string kv;
};
PAVO_RECORD(StringExpr, kv)

struct SortCriteria {
  // Only nonzero settings reach the wire: kSortByNumeric = 1 and kSortByAscii = -1 give
  // {"kSortByNumeric":1,"kSortByAscii":-1}, and a criterion of 0 has no key at all.
  int kSortByState = 0;
  int kSortByFrequency = 0;
  int kSortByNumeric = 0;
  int kSortByAscii = 0;
  int kSortByLoadOrder = 0;
  int kSortByExpression = 0;
  std::optional<ValueExpr> kExpression;
  int kSortByGreyness = 0;
};
PAVO_RECORD(SortCriteria, kSortByState, kSortByFrequency, kSortByNumeric, kSortByAscii, kSortByLoadOrder,
            kSortByExpression, kExpression, kSortByGreyness)

struct NxPage {
  // A page at the origin loses its position keys: 0, 0, 10, 100 is written as
  // {"kWidth":10,"kHeight":100}. Reading that into a fresh record gives the same page, as missing
  // members keep their default 0.
  int kLeft = 0;
  int kTop = 0;
  int kWidth = 0;
  int kHeight = 0;
};
PAVO_RECORD(NxPage, kLeft, kTop, kWidth, kHeight)

struct NxInlineDimensionDef {
  std::string kGrouping;
  std::vector<std::string> kFieldDefs;
  // Only a whole empty list is left out. Strings inside one are written even when empty, so {"",
  // "b"} becomes ["","b"] and each label keeps its position.
  std::vector<std::string> kFieldLabels;
  // Elements of a list are not put through IsZero: a SortCriteria with nothing set is written as
  // {}, so it still holds its place in the array.
  std::vector<SortCriteria> kSortCriterias;
  // Starts as a null tree, which is left out. A scalar in it is written even when it is 0, false
  // or "", unlike the plain members beside it.
  Any kNumberPresentations;
  bool kReverseSort = false;
  int kActiveField = 0;
  std::string kLabelExpression;
};
PAVO_RECORD(NxInlineDimensionDef, kGrouping, kFieldDefs, kFieldLabels, kSortCriterias, kNumberPresentations,
            kReverseSort, kActiveField, kLabelExpression)

struct NxDimension {
  std::string kLibraryId;
  std::optional<NxInlineDimensionDef> kDef;
  bool kNullSuppression = false;
  bool kIncludeElemValue = false;
  Any kOtherTotalSpec;
  bool kShowTotal = false;
  bool kShowAll = false;
  Any kOtherLabel;
  Any kTotalLabel;
  Any kCalcCond;
  Any kAttributeExpressions;
  Any kAttributeDimensions;
  Any kCalcCondition;
};
PAVO_RECORD(NxDimension, kLibraryId, kDef, kNullSuppression, kIncludeElemValue, kOtherTotalSpec, kShowTotal,
            kShowAll, kOtherLabel, kTotalLabel, kCalcCond, kAttributeExpressions, kAttributeDimensions,
            kCalcCondition)

struct NxInlineMeasureDef {
  // A string here, while NxMeasure uses the same key for this whole record, so a measure with the
  // expression Sum(x) is written as {"kDef":{"kDef":"Sum(x)"}}.
  std::string kDef;
  std::string kLabel;
  std::string kDescription;
  std::vector<std::string> kTags;
  std::string kGrouping;
  Any kNumFormat;
  bool kRelative = false;
  bool kBrutalSum = false;
  std::string kAggrFunc;
  int kAccumulate = 0;
  bool kReverseSort = false;
  int kActiveExpression = 0;
  std::vector<std::string> kExpressions;
  std::string kLabelExpression;
};
PAVO_RECORD(NxInlineMeasureDef, kDef, kLabel, kDescription, kTags, kGrouping, kNumFormat, kRelative,
            kBrutalSum, kAggrFunc, kAccumulate, kReverseSort, kActiveExpression, kExpressions,
            kLabelExpression)

struct NxMeasure {
  std::string kLibraryId;
  std::optional<NxInlineMeasureDef> kDef;
  std::optional<SortCriteria> kSortBy;
  Any kAttributeExpressions;
  Any kAttributeDimensions;
  Any kCalcCond;
  Any kCalcCondition;
  Any kTrendLines;
  Any kMiniChartDef;
};
PAVO_RECORD(NxMeasure, kLibraryId, kDef, kSortBy, kAttributeExpressions, kAttributeDimensions, kCalcCond,
            kCalcCondition, kTrendLines, kMiniChartDef)

struct HyperCubeDef {
  std::string kStateName;
  std::vector<NxDimension> kDimensions;
  std::vector<NxMeasure> kMeasures;
  std::vector<int> kInterColumnSortOrder;
  bool kSuppressZero = false;
  bool kSuppressMissing = false;
  std::vector<NxPage> kInitialDataFetch;
  std::string kReductionMode;
  std::string kMode;
  // Being optional, it can send 0, which a plain int would drop. A value of 0 gives
  // "kPseudoDimPos":0 and an unset one gives no key. kNoOfLeftDims and kMaxStackedCells behave the
  // same way.
  std::optional<int> kPseudoDimPos;
  std::optional<int> kNoOfLeftDims;
  bool kAlwaysFullyExpanded = false;
  std::optional<int> kMaxStackedCells;
  bool kPopulateMissing = false;
  bool kShowTotalsAbove = false;
  bool kIndentMode = false;
  std::optional<ValueExpr> kCalcCond;
  // The small b is part of the wire key, which is taken from the member name letter for letter.
  int kSortbyYValue = 0;
  // A StringExpr here, so the title goes out as an object with the key kv; HyperCube::kTitle, the
  // one received, is plain text and cannot be copied back without wrapping.
  std::optional<StringExpr> kTitle;
  Any kCalcCondition;
  std::vector<int> kColumnOrder;
  Any kExpansionState;
  std::vector<std::string> kDynamicScript;
  std::string kContextSetExpression;
};
PAVO_RECORD(HyperCubeDef, kStateName, kDimensions, kMeasures, kInterColumnSortOrder, kSuppressZero,
            kSuppressMissing, kInitialDataFetch, kReductionMode, kMode, kPseudoDimPos, kNoOfLeftDims,
            kAlwaysFullyExpanded, kMaxStackedCells, kPopulateMissing, kShowTotalsAbove, kIndentMode,
            kCalcCond, kSortbyYValue, kTitle, kCalcCondition, kColumnOrder, kExpansionState, kDynamicScript,
            kContextSetExpression)

struct ListObjectDef {
  std::string kStateName;
  std::string kLibraryId;
  std::optional<NxInlineDimensionDef> kDef;
  Any kAutoSortByState;
  std::string kFrequencyMode;
  bool kShowAlternatives = false;
  std::vector<NxPage> kInitialDataFetch;
  Any kExpressions;
  bool kDirectQuerySimplifiedView = false;
};
PAVO_RECORD(ListObjectDef, kStateName, kLibraryId, kDef, kAutoSortByState, kFrequencyMode, kShowAlternatives,
            kInitialDataFetch, kExpressions, kDirectQuerySimplifiedView)

struct SelectionObjectDef {
  std::string kStateName;
};
PAVO_RECORD(SelectionObjectDef, kStateName)

struct Size {
  int kcx = 0;
  int kcy = 0;
};
PAVO_RECORD(Size, kcx, kcy)

struct GenericObjectProperties {
  // A part of the object is put on the wire by setting its optional, even to a default value. With
  // kInfo set to "a" and "t" and a default kSelectionObjectDef, the result is
  // {"kInfo":{"kId":"a","kType":"t"},"kSelectionObjectDef":{}}.
  std::optional<NxInfo> kInfo;
  std::string kExtendsId;
  std::optional<NxMetaDef> kMetaDef;
  std::string kStateName;
  // An Any member set to {} or [] counts as empty and is dropped, unlike an optional record such
  // as kBookmarkListDef, which is sent as {}. A tree needs some content before its key is written.
  Any kAppObjectListDef;
  std::optional<BookmarkListDef> kBookmarkListDef;
  Any kChildListDef;
  std::optional<DimensionListDef> kDimensionListDef;
  Any kEmbeddedSnapshotDef;
  Any kExtensionListDef;
  Any kFieldListDef;
  std::optional<HyperCubeDef> kHyperCubeDef;
  Any kLayoutExclude;
  std::optional<ListObjectDef> kListObjectDef;
  std::optional<MeasureListDef> kMeasureListDef;
  Any kMediaListDef;
  Any kNxLibraryDimensionDef;
  Any kNxLibraryMeasureDef;
  std::optional<SelectionObjectDef> kSelectionObjectDef;
  Any kStaticContentUrlDef;
  Any kStringExpression;
  Any kTreeDataDef;
  Any kUndoInfoDef;
  Any kValueExpression;
  std::optional<VariableListDef> kVariableListDef;
};
PAVO_RECORD(GenericObjectProperties, kInfo, kExtendsId, kMetaDef, kStateName, kAppObjectListDef,
            kBookmarkListDef, kChildListDef, kDimensionListDef, kEmbeddedSnapshotDef, kExtensionListDef,
            kFieldListDef, kHyperCubeDef, kLayoutExclude, kListObjectDef, kMeasureListDef, kMediaListDef,
            kNxLibraryDimensionDef, kNxLibraryMeasureDef, kSelectionObjectDef, kStaticContentUrlDef,
            kStringExpression, kTreeDataDef, kUndoInfoDef, kValueExpression, kVariableListDef)

struct NxMeta {
  // Other members of the engine's JSON object are lost on reading, so a record that is read and
  // sent again carries just the name.
  std::string kName;
};
PAVO_RECORD(NxMeta, kName)

struct Connection {
  std::string kId;
  std::string kName;
  std::string kConnectionString;
  std::string kType;
  std::string kUserName;
  std::string kPassword;
  std::string kModifiedDate;
  std::optional<NxMeta> kMeta;
  std::string kLogOn;
};
PAVO_RECORD(Connection, kId, kName, kConnectionString, kType, kUserName, kPassword, kModifiedDate, kMeta,
            kLogOn)

struct InteractDef {
  std::string kType;
  std::string kTitle;
  std::string kMsg;
  int kButtons = 0;
  std::string kLine;
  int kOldLineNr = 0;
  int kNewLineNr = 0;
  std::string kPath;
  bool kHidden = false;
  int kResult = 0;
  std::string kInput;
};
PAVO_RECORD(InteractDef, kType, kTitle, kMsg, kButtons, kLine, kOldLineNr, kNewLineNr, kPath, kHidden,
            kResult, kInput)

// ---- records the program receives ----

struct NxLayoutErrors {
  int kErrorCode = 0;
};
PAVO_RECORD(NxLayoutErrors, kErrorCode)

struct NxContainerEntry {
  std::optional<NxInfo> kInfo;
  std::optional<NxMeta> kMeta;
  // A null or missing value leaves this empty, but {} is read as the two-character text {} and so
  // counts as present.
  RawJson kData;
};
PAVO_RECORD(NxContainerEntry, kInfo, kMeta, kData)

// The layout of a bookmark, dimension or measure list.
struct ContainerList {
  std::vector<NxContainerEntry> kItems;
};
// The three aliases below name one type, so this single pair of conversions serves them all, and
// functions cannot be overloaded on them.
PAVO_RECORD(ContainerList, kItems)
using BookmarkList = ContainerList;
using DimensionList = ContainerList;
using MeasureList = ContainerList;

struct NxVariableListItem {
  std::string kName;
  std::string kDescription;
  std::string kDefinition;
  bool kIsConfig = false;
  bool kIsReserved = false;
  std::optional<NxMeta> kMeta;
  std::optional<NxInfo> kInfo;
  RawJson kData;
  bool kIsScriptCreated = false;
};
PAVO_RECORD(NxVariableListItem, kName, kDescription, kDefinition, kIsConfig, kIsReserved, kMeta, kInfo, kData,
            kIsScriptCreated)

struct VariableList {
  std::vector<NxVariableListItem> kItems;
};
PAVO_RECORD(VariableList, kItems)

struct NxValidationError {
  int kErrorCode = 0;
  std::string kContext;
  std::string kExtendedMessage;
};
PAVO_RECORD(NxValidationError, kErrorCode, kContext, kExtendedMessage)

struct NxDimensionInfo {
  std::string kFallbackTitle;
  int kApprMaxGlyphCount = 0;
  int kCardinal = 0;
  bool kLocked = false;
  std::string kSortIndicator;
  std::vector<std::string> kGroupFallbackTitles;
  int kGroupPos = 0;
  Any kStateCounts;
  std::vector<std::string> kTags;
  std::optional<NxValidationError> kError;
  std::string kDimensionType;
  bool kReverseSort = false;
  std::string kGrouping;
  bool kIsSemantic = false;
  Any kNumFormat;
  bool kIsAutoFormat = false;
  std::vector<std::string> kGroupFieldDefs;
  Float64 kMin;
  Float64 kMax;
  bool kContinuousAxes = false;
  bool kIsCyclic = false;
  bool kDerivedField = false;
  Any kAttrExprInfo;
  Any kAttrDimInfo;
  std::string kCalcCondMsg;
  bool kIsCalculated = false;
  bool kIsOneAndOnlyOne = false;
  Any kCardinalities;
  std::string kLibraryId;
};
PAVO_RECORD(NxDimensionInfo, kFallbackTitle, kApprMaxGlyphCount, kCardinal, kLocked, kSortIndicator,
            kGroupFallbackTitles, kGroupPos, kStateCounts, kTags, kError, kDimensionType, kReverseSort,
            kGrouping, kIsSemantic, kNumFormat, kIsAutoFormat, kGroupFieldDefs, kMin, kMax, kContinuousAxes,
            kIsCyclic, kDerivedField, kAttrExprInfo, kAttrDimInfo, kCalcCondMsg, kIsCalculated,
            kIsOneAndOnlyOne, kCardinalities, kLibraryId)

struct NxMeasureInfo {
  std::string kFallbackTitle;
  int kApprMaxGlyphCount = 0;
  int kCardinal = 0;
  std::string kSortIndicator;
  Any kNumFormat;
  Float64 kMin;
  Float64 kMax;
  std::optional<NxValidationError> kError;
  bool kReverseSort = false;
  bool kIsAutoFormat = false;
  Any kAttrExprInfo;
  Any kAttrDimInfo;
  std::string kCalcCondMsg;
  std::string kLibraryId;
};
PAVO_RECORD(NxMeasureInfo, kFallbackTitle, kApprMaxGlyphCount, kCardinal, kSortIndicator, kNumFormat, kMin,
            kMax, kError, kReverseSort, kIsAutoFormat, kAttrExprInfo, kAttrDimInfo, kCalcCondMsg, kLibraryId)

struct Rect {
  int kLeft = 0;
  int kTop = 0;
  int kWidth = 0;
  int kHeight = 0;
};
// Has the same four members as NxPage but is a type of its own, so turning a received area into a
// page to request means copying member by member.
PAVO_RECORD(Rect, kLeft, kTop, kWidth, kHeight)

struct NxCell {
  std::string kText;
  Float64 kNum;
  int kElemNumber = 0;
  std::string kState;
  bool kIsEmpty = false;
  bool kIsTotalCell = false;
  bool kIsOtherCell = false;
  std::string kFrequency;
  Any kHighlightRanges;
  Any kAttrExps;
  Any kAttrDims;
  bool kIsNull = false;
  Any kMiniChart;
  bool kInExtRow = false;
};
PAVO_RECORD(NxCell, kText, kNum, kElemNumber, kState, kIsEmpty, kIsTotalCell, kIsOtherCell, kFrequency,
            kHighlightRanges, kAttrExps, kAttrDims, kIsNull, kMiniChart, kInExtRow)

struct NxDataPage {
  // A list of lists: kMatrix[i][j] is cell j of inner list i. An element {} gives a cell with
  // default members, but a null element makes from_json throw, since null is skipped only for
  // named members. Nothing here makes the inner lists equal in length, so check the size of each
  // before indexing.
  std::vector<std::vector<NxCell>> kMatrix;
  Any kTails;
  std::optional<Rect> kArea;
  bool kIsReduced = false;
};
PAVO_RECORD(NxDataPage, kMatrix, kTails, kArea, kIsReduced)

struct NxPivotDimensionCell {
  std::string kText;
  int kElemNo = 0;
  Float64 kValue;
  std::string kType;
};
PAVO_RECORD(NxPivotDimensionCell, kText, kElemNo, kValue, kType)

struct NxPivotValuePoint {
  std::string kLabel;
  std::string kText;
  Float64 kNum;
  std::string kType;
};
PAVO_RECORD(NxPivotValuePoint, kLabel, kText, kNum, kType)

struct NxPivotPage {
  // Lists of cells here, although Rect and NxPage use the names kLeft and kTop for integers; the
  // same keys thus hold arrays in a pivot page.
  std::vector<NxPivotDimensionCell> kLeft;
  std::vector<NxPivotDimensionCell> kTop;
  std::vector<std::vector<NxPivotValuePoint>> kData;
  std::optional<Rect> kArea;
};
PAVO_RECORD(NxPivotPage, kLeft, kTop, kData, kArea)

struct HyperCube {
  std::string kStateName;
  std::optional<Size> kSize;
  std::optional<NxValidationError> kError;
  std::vector<NxDimensionInfo> kDimensionInfo;
  std::vector<NxMeasureInfo> kMeasureInfo;
  std::vector<int> kEffectiveInterColumnSortOrder;
  std::vector<NxCell> kGrandTotalRow;
  // Flat and pivot pages have separate lists, and a missing key leaves its list empty, so code has
  // to look at the one it needs and expect that it may have no first page. Stacked pages stay as a
  // tree.
  std::vector<NxDataPage> kDataPages;
  std::vector<NxPivotPage> kPivotDataPages;
  Any kStackedDataPages;
  std::string kMode;
  // A plain int on the way in, so a missing key reads as 0, whereas HyperCubeDef::kNoOfLeftDims
  // can tell unset from 0.
  int kNoOfLeftDims = 0;
  bool kIndentMode = false;
  Any kLastExpandedPos;
  bool kHasOtherValues = false;
  std::string kTitle;
  std::vector<int> kTreeNodesOnDim;
  std::string kCalcCondMsg;
  std::vector<int> kColumnOrder;
};
PAVO_RECORD(HyperCube, kStateName, kSize, kError, kDimensionInfo, kMeasureInfo,
            kEffectiveInterColumnSortOrder, kGrandTotalRow, kDataPages, kPivotDataPages, kStackedDataPages,
            kMode, kNoOfLeftDims, kIndentMode, kLastExpandedPos, kHasOtherValues, kTitle, kTreeNodesOnDim,
            kCalcCondMsg, kColumnOrder)

struct ListObject {
  std::string kStateName;
  std::optional<Size> kSize;
  std::optional<NxValidationError> kError;
  // One record, where HyperCube has a list under the same key. An array here makes the read throw,
  // since from_json accepts only an object.
  std::optional<NxDimensionInfo> kDimensionInfo;
  Any kExpressions;
  std::vector<NxDataPage> kDataPages;
};
PAVO_RECORD(ListObject, kStateName, kSize, kError, kDimensionInfo, kExpressions, kDataPages)

struct NxCurrentSelectionItem {
  int kTotal = 0;
  std::string kField;
  std::string kSelected;
  int kSelectedCount = 0;
  bool kLocked = false;
};
PAVO_RECORD(NxCurrentSelectionItem, kTotal, kField, kSelected, kSelectedCount, kLocked)

struct SelectionObject {
  int kBackCount = 0;
  int kForwardCount = 0;
  std::vector<NxCurrentSelectionItem> kSelections;
  std::string kStateName;
};
PAVO_RECORD(SelectionObject, kBackCount, kForwardCount, kSelections, kStateName)

struct GenericObjectLayout {
  std::optional<NxInfo> kInfo;
  std::optional<NxMeta> kMeta;
  std::string kExtendsId;
  bool kHasSoftPatches = false;
  // Set whenever the engine sends a non-null kError, even {}, which reads as code 0. Test the
  // optional first, then the code.
  std::optional<NxLayoutErrors> kError;
  Any kSelectionInfo;
  std::string kStateName;
  Any kAppObjectList;
  std::optional<BookmarkList> kBookmarkList;
  Any kChildList;
  std::optional<DimensionList> kDimensionList;
  Any kEmbeddedSnapshot;
  Any kExtensionList;
  Any kFieldList;
  // The parts of a layout are named like those in GenericObjectProperties without the ending Def,
  // so kHyperCube pairs with kHyperCubeDef. It stays unset when the key is missing or null and
  // must be tested before it is dereferenced.
  std::optional<HyperCube> kHyperCube;
  std::optional<ListObject> kListObject;
  std::optional<MeasureList> kMeasureList;
  Any kMediaList;
  Any kNxLibraryDimension;
  Any kNxLibraryMeasure;
  std::optional<SelectionObject> kSelectionObject;
  Any kStaticContentUrl;
  Any kTreeData;
  Any kUndoInfo;
  std::optional<VariableList> kVariableList;
};
PAVO_RECORD(GenericObjectLayout, kInfo, kMeta, kExtendsId, kHasSoftPatches, kError, kSelectionInfo,
            kStateName, kAppObjectList, kBookmarkList, kChildList, kDimensionList, kEmbeddedSnapshot,
            kExtensionList, kFieldList, kHyperCube, kListObject, kMeasureList, kMediaList,
            kNxLibraryDimension, kNxLibraryMeasure, kSelectionObject, kStaticContentUrl, kTreeData, kUndoInfo,
            kVariableList)

struct NxAppLayout {
  std::string kTitle;
  std::string kFileName;
  std::string kLastReloadTime;
  bool kModified = false;
  bool kHasScript = false;
  std::vector<std::string> kStateNames;
  // Kept as a whole tree, where records such as GenericObjectLayout read kMeta into NxMeta and
  // keep just kName; here the rest of its members remain reachable.
  Any kMeta;
  Any kLocaleInfo;
  bool kHasData = false;
  bool kReadOnly = false;
  bool kIsOpenedWithoutData = false;
  bool kIsSessionApp = false;
  Any kThumbnail;
  bool kIsBDILiveMode = false;
  bool kIsDirectQueryMode = false;
  Any kUnsupportedFeatures;
};
PAVO_RECORD(NxAppLayout, kTitle, kFileName, kLastReloadTime, kModified, kHasScript, kStateNames, kMeta,
            kLocaleInfo, kHasData, kReadOnly, kIsOpenedWithoutData, kIsSessionApp, kThumbnail, kIsBDILiveMode,
            kIsDirectQueryMode, kUnsupportedFeatures)

struct StaticContentUrl {
  std::string kUrl;
};
PAVO_RECORD(StaticContentUrl, kUrl)

struct NxAppProperties {
  std::string kTitle;
  std::string kLastReloadTime;
  std::string kMigrationHash;
  std::string kSavedInProductVersion;
  // Read as a typed record, so only kUrl is kept. NxAppLayout and DocListEntry hold the same key
  // as a tree with all its content.
  std::optional<StaticContentUrl> kThumbnail;
  bool kHasSectionAccess = false;
};
PAVO_RECORD(NxAppProperties, kTitle, kLastReloadTime, kMigrationHash, kSavedInProductVersion, kThumbnail,
            kHasSectionAccess)

struct DocListEntry {
  std::string kDocName;
  int kConnectedUsers = 0;
  Float64 kFileTime;
  Float64 kFileSize;
  std::string kDocId;
  Any kMeta;
  std::string kLastReloadTime;
  bool kReadOnly = false;
  std::string kTitle;
  Any kThumbnail;
  bool kHasSectionAccess = false;
  bool kIsDirectQueryMode = false;
};
PAVO_RECORD(DocListEntry, kDocName, kConnectedUsers, kFileTime, kFileSize, kDocId, kMeta, kLastReloadTime,
            kReadOnly, kTitle, kThumbnail, kHasSectionAccess, kIsDirectQueryMode)

struct ProgressData {
  bool kStarted = false;
  // A reply that leaves this key out does not reset it: a record reused from an earlier read keeps
  // true. Read each progress report into a fresh ProgressData.
  bool kFinished = false;
  int kCompleted = 0;
  int kTotal = 0;
  int64_t kKB = 0;
  // The 64 bits matter: a 32-bit int of milliseconds would run out after 2147483647, just under 25
  // days.
  int64_t kMillisecs = 0;
  bool kUserInteractionWanted = false;
  std::string kPersistentProgress;
  std::string kTransientProgress;
  Any kErrorData;
  Any kPersistentProgressMessages;
  Any kTransientProgressMessage;
};
PAVO_RECORD(ProgressData, kStarted, kFinished, kCompleted, kTotal, kKB, kMillisecs, kUserInteractionWanted,
            kPersistentProgress, kTransientProgress, kErrorData, kPersistentProgressMessages,
            kTransientProgressMessage)

struct FieldDescription {
  int kInternalNumber = 0;
  std::string kName;
  std::vector<std::string> kSrcTables;
  bool kIsSystem = false;
  bool kIsHidden = false;
  bool kIsSemantic = false;
  bool kDistinctOnly = false;
  int64_t kCardinal = 0;
  int64_t kTotalCount = 0;
  // The ending _OBSOLETE belongs to the key itself, as the macro takes the name whole; dropping it
  // would stop the member from being read.
  int64_t kPossibleCount_OBSOLETE = 0;
  bool kHasInfo_OBSOLETE = false;
  bool kIsLocked = false;
  bool kAlwaysOneSelected = false;
  bool kAndMode = false;
  bool kIsNumeric = false;
  std::string kComment;
  std::vector<std::string> kTags;
  bool kIsDefinitionOnly = false;
  int64_t kByteSize = 0;
};
PAVO_RECORD(FieldDescription, kInternalNumber, kName, kSrcTables, kIsSystem, kIsHidden, kIsSemantic,
            kDistinctOnly, kCardinal, kTotalCount, kPossibleCount_OBSOLETE, kHasInfo_OBSOLETE, kIsLocked,
            kAlwaysOneSelected, kAndMode, kIsNumeric, kComment, kTags, kIsDefinitionOnly, kByteSize)

struct FieldInTableData {
  std::string kName;
  std::vector<std::string> kOriginalFields;
  bool kPresent = false;
  bool kHasNull = false;
  bool kHasWild = false;
  bool kHasDuplicates = false;
  bool kIsSynthetic = false;
  Float64 kInformationDensity;
  int64_t knNonNulls = 0;
  int64_t knRows = 0;
  Float64 kSubsetRatio;
  int64_t knTotalDistinctValues = 0;
  int64_t knPresentDistinctValues = 0;
  std::string kKeyType;
  std::string kComment;
  std::vector<std::string> kTags;
  Any kDerivedFields;
  bool kIsFieldOnTheFly = false;
  std::string kReadableName;
};
PAVO_RECORD(FieldInTableData, kName, kOriginalFields, kPresent, kHasNull, kHasWild, kHasDuplicates,
            kIsSynthetic, kInformationDensity, knNonNulls, knRows, kSubsetRatio, knTotalDistinctValues,
            knPresentDistinctValues, kKeyType, kComment, kTags, kDerivedFields, kIsFieldOnTheFly,
            kReadableName)

struct TablePosition {
  int kx = 0;
  int ky = 0;
};
PAVO_RECORD(TablePosition, kx, ky)

struct TableRecord {
  std::string kName;
  bool kLoose = false;
  int64_t kNoOfRows = 0;
  std::vector<FieldInTableData> kFields;
  // Unset means the engine gave no position. A table at 0, 0 has the optional set, and is written
  // with "kPos":{}.
  std::optional<TablePosition> kPos;
  std::string kComment;
  bool kIsDirectDiscovery = false;
  bool kIsSynthetic = false;
  std::vector<std::string> kTableTags;
  Any kProfilingData;
};
PAVO_RECORD(TableRecord, kName, kLoose, kNoOfRows, kFields, kPos, kComment, kIsDirectDiscovery, kIsSynthetic,
            kTableTags, kProfilingData)

struct SourceKeyRecord {
  std::vector<std::string> kKeyFields;
  std::vector<std::string> kTables;
};
PAVO_RECORD(SourceKeyRecord, kKeyFields, kTables)

struct GenericBookmarkEntry {
  // Trees keep members this program has no types for, so what is read can be written back with its
  // content, though with object keys sorted; a tree that is {} or [] is left out.
  Any kProperties;
  Any kBookmark;
  Any kClassicBookmark;
  Any kClassicMetadata;
};
PAVO_RECORD(GenericBookmarkEntry, kProperties, kBookmark, kClassicBookmark, kClassicMetadata)

struct GenericObjectEntry {
  std::optional<GenericObjectProperties> kProperty;
  // The record contains itself. A vector may be declared while its element type is still
  // incomplete, which std::optional does not allow, and an empty list ends the recursion. The
  // conversions go deeper with each level of children, so nesting depth costs stack.
  std::vector<GenericObjectEntry> kChildren;
  std::optional<GenericBookmarkEntry> kEmbeddedSnapshotRef;
};
PAVO_RECORD(GenericObjectEntry, kProperty, kChildren, kEmbeddedSnapshotRef)

struct NxLibraryDimensionDef {
  std::string kGrouping;
  std::vector<std::string> kFieldDefs;
  std::vector<std::string> kFieldLabels;
  // All four members also occur in NxInlineDimensionDef under the same keys, so its JSON can be
  // read as this record, with the others ignored.
  std::string kLabelExpression;
};
PAVO_RECORD(NxLibraryDimensionDef, kGrouping, kFieldDefs, kFieldLabels, kLabelExpression)

struct NxLibraryMeasureDef {
  // Comes before kDef here and after it in NxInlineMeasureDef; the order of the PAVO_RECORD list
  // decides the output, so the two write these keys in a different order.
  std::string kLabel;
  std::string kDef;
  std::string kGrouping;
  std::vector<std::string> kExpressions;
  int kActiveExpression = 0;
  std::string kLabelExpression;
  Any kNumFormat;
};
PAVO_RECORD(NxLibraryMeasureDef, kLabel, kDef, kGrouping, kExpressions, kActiveExpression, kLabelExpression,
            kNumFormat)

struct GenericDimensionProperties {
  std::optional<NxInfo> kInfo;
  std::optional<NxLibraryDimensionDef> kDim;
  std::optional<NxMetaDef> kMetaDef;
};
PAVO_RECORD(GenericDimensionProperties, kInfo, kDim, kMetaDef)

struct GenericMeasureProperties {
  std::optional<NxInfo> kInfo;
  std::optional<NxLibraryMeasureDef> kMeasure;
  std::optional<NxMetaDef> kMetaDef;
};
PAVO_RECORD(GenericMeasureProperties, kInfo, kMeasure, kMetaDef)

struct GenericBookmarkProperties {
  std::optional<NxInfo> kInfo;
  std::optional<NxMetaDef> kMetaDef;
  bool kIncludeVariables = false;
  Any kDistinctValues;
};
PAVO_RECORD(GenericBookmarkProperties, kInfo, kMetaDef, kIncludeVariables, kDistinctValues)

struct GenericVariableProperties {
  std::optional<NxInfo> kInfo;
  std::optional<NxMetaDef> kMetaDef;
  // The name and definition sit directly in this record, not in a nested one as for a dimension or
  // measure.
  std::string kName;
  std::string kComment;
  Any kNumberPresentation;
  bool kIncludeInBookmark = false;
  std::string kDefinition;
};
PAVO_RECORD(GenericVariableProperties, kInfo, kMetaDef, kName, kComment, kNumberPresentation,
            kIncludeInBookmark, kDefinition)

// The record as compact JSON, the way it is sent.
template <typename T>
Expected<std::string> MarshalRecord(const T& record) {
  // Two kinds of failure meet here. Building the tree can throw, for example when a RawJson member
  // holds text that does not compact, while Marshal returns its own error as a value. The catch
  // turns the first kind into the same Expected, so callers have one path to check.
  try {
    // This conversion calls the record's to_json, which calls those of nested records until the
    // whole tree exists; no output text is put together before that.
    nlohmann::ordered_json tree = record;
    return Marshal(tree);
  } catch (const std::exception& e) {
    return errors::Fail(Error::Kind(e.what(), std::string(kRequestError)));
  }
}

}  // namespace kivo::pavo

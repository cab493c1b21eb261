/*
 * Turns an import analysis into text that can be compared line by line. `dump` writes the result's
 * own facts first, then one line per pin, per photo link and per media entry, each in the order
 * the result holds them. Each `*Facts` helper copies one model object's getters into a JSON
 * object, and `line` serialises it. Because every line is compact JSON with one trailing newline,
 * line-oriented diffs line up entry for entry.
 */
#pragma once
// Everything an analysis gives, in a fixed order, one JSON document per
// line: the result's facts, then each pin, photo link and media entry. Two
// analyses that give the same lines gave the same result; shared by the
// dump tool of the import benchmarks and the import tests.
#include "common/json.h"
#include "import/model/import_result.h"

#include <string>

namespace ostrel::importdump {

// Copies the strings in list order. An empty list becomes `[]` rather than null, so the key is
// still present and comparable.
inline Json jsonList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}

// Only the getters copied here reach the dump. A value on `ImportResult` that is not listed here
// leaves no trace, so two results that differ only in that value produce identical dumps.
inline Json resultFacts(const ImportResult &r)
{
    Json j = Json::object();
    j["fileName"] = toStd(r.fileName());
    j["sourcePath"] = toStd(r.sourcePath());
    j["suggestedWorkspaceName"] = toStd(r.suggestedWorkspaceName());
    j["sourceType"] = toStd(r.sourceType());
    j["parsed"] = r.parsed();
    j["fileSizeBytes"] = r.fileSizeBytes();
    j["archiveEntryCount"] = r.archiveEntryCount();
    j["kmlFileCount"] = r.kmlFileCount();
    j["primaryKmlName"] = toStd(r.primaryKmlName());
    j["kmlFileNames"] = jsonList(r.kmlFileNames());
    j["folderCount"] = r.folderCount();
    j["folderNames"] = jsonList(r.folderNames());
    j["pinCount"] = r.pinCount();
    j["pinsWithCoordinates"] = r.pinsWithCoordinates();
    j["pinsWithDescriptions"] = r.pinsWithDescriptions();
    j["imageFileCount"] = r.imageFileCount();
    j["matchedImageCount"] = r.matchedImageCount();
    j["orphanImageCount"] = r.orphanImageCount();
    j["missingReferenceCount"] = r.missingReferenceCount();
    j["duplicatePinNameGroups"] = r.duplicatePinNameGroups();
    j["confidenceScore"] = r.confidenceScore();
    j["steps"] = jsonList(r.steps());
    j["warnings"] = jsonList(r.warnings());
    j["errors"] = jsonList(r.errors());
    j["orphanImageNames"] = jsonList(r.orphanImageNames());
    j["missingReferences"] = jsonList(r.missingReferences());
    j["documentCount"] = r.documentCount();
    j["otherFileCount"] = r.otherFileCount();
    j["exactPathMatches"] = r.exactPathMatches();
    j["pathFallbackMatches"] = r.pathFallbackMatches();
    j["filenameMatches"] = r.filenameMatches();
    j["fuzzyMatches"] = r.fuzzyMatches();
    j["duplicatePhotoNameGroups"] = r.duplicatePhotoNameGroups();
    j["sourceFiles"] = jsonList(r.sourceFiles());
    j["excludedFiles"] = jsonList(r.excludedFiles());
    j["statusLabel"] = toStd(r.statusLabel());
    j["importablePins"] = r.importablePins();
    j["pinsNeedingReview"] = r.pinsNeedingReview();
    j["matchedPhotoReferences"] = r.matchedPhotoReferences();
    j["previewPhotosReady"] = r.previewPhotosReady();
    j["previewPhotosNeedingReview"] = r.previewPhotosNeedingReview();
    return j;
}

inline Json pinFacts(const ImportPinPreview &pin)
{
    // Starts from the pin's workspace JSON and adds keys on top of it. If the workspace form
    // already holds a key of the same name, the value set below replaces it.
    Json j = pin.toWorkspaceJson();
    // What the workspace form leaves out, and the fields' order as read.
    j["colorHex"] = toStd(pin.colorHex());
    j["coordinateLabel"] = toStd(pin.coordinateLabel());
    j["hasDescription"] = pin.hasDescription();
    // Stored as an array of `[name, value]` pairs rather than an object, so the read order is
    // kept. Repeated field names also stay as separate entries instead of collapsing into one key.
    Json fields = Json::array();
    for (const auto &[name, value] : pin.sourceFields())
        fields.push_back(Json::array({toStd(name), toStd(value)}));
    j["sourceFieldList"] = std::move(fields);
    return j;
}

inline Json linkFacts(const ImportPhotoLink &link)
{
    Json j = Json::object();
    j["index"] = link.index();
    j["pinName"] = toStd(link.pinName());
    j["reference"] = toStd(link.reference());
    j["matchedFileName"] = toStd(link.matchedFileName());
    j["matchedPath"] = toStd(link.matchedPath());
    j["method"] = toStd(link.method());
    j["confidence"] = link.confidence();
    j["matched"] = link.matched();
    j["needsReview"] = link.needsReview();
    return j;
}

inline Json mediaFacts(const ImportMediaPreview &media)
{
    Json j = Json::object();
    j["index"] = media.index();
    j["fileName"] = toStd(media.fileName());
    j["path"] = toStd(media.path());
    j["mediaType"] = toStd(media.mediaType());
    j["sizeBytes"] = media.sizeBytes();
    j["linked"] = media.linked();
    j["linkedPinNames"] = jsonList(media.linkedPinNames());
    j["matchMethod"] = toStd(media.matchMethod());
    j["confidence"] = media.confidence();
    return j;
}

inline std::string line(const Json &json)
{
    // An indent of -1 keeps the document on a single line, and `ensure_ascii` false writes
    // non-ASCII text as UTF-8. The `replace` handler substitutes invalid UTF-8 rather than
    // throwing, so one bad name cannot abort the whole dump.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// The whole dump of `r`.
inline std::string dump(const ImportResult &r)
{
    // The result's facts always come first; pins, then photo links, then media follow, each in
    // container order. Reordering any container changes the dump even when the entries are the
    // same.
    std::string out = line(resultFacts(r));
    for (const ImportPinPreview &pin : r.pins())
        out += line(pinFacts(pin));
    for (const ImportPhotoLink &link : r.photoLinks())
        out += line(linkFacts(link));
    for (const ImportMediaPreview &media : r.media())
        out += line(mediaFacts(media));
    return out;
}

} // namespace ostrel::importdump

/*
 * Turns the definitions of the region's script language into sections that can be searched by
 * name. LoadScriptSyntax works from a syntax id, which FetchLslSyntaxId can supply, and uses it to
 * choose between a cached document and a download. Text from either source passes through
 * ReadSyntaxDocument, so both meet the same test of being usable. The only state kept between
 * calls is the cache file.
 */
#include "services/lsl_syntax.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/http.h"
#include "core/paths.h"
#include "services/capability_reply.h"

namespace kt {

namespace {

std::string Text(const LlsdValue& map, const char* key) {
    const LlsdValue* v = map.Find(key);
    return v ? v->AsString() : std::string();
}

bool Flag(const LlsdValue& map, const char* key) {
    const LlsdValue* v = map.Find(key);
    return v && v->AsBoolean();
}

SyntaxEntry ReadEntry(const std::string& name, const LlsdValue& definition) {
    SyntaxEntry entry;
    entry.name = name;
    // A definition that is not a map still gives an entry holding just its name, so the word is
    // listed in its section and the section counts as filled.
    if (definition.type != LlsdType::Map) return entry;
    entry.tooltip = Text(definition, "tooltip");
    entry.value = Text(definition, "value");
    entry.deprecated = Flag(definition, "deprecated");
    entry.godMode = Flag(definition, "god-mode");
    // "return" wins when both keys are present: a definition with "return" of "integer" gets the
    // type "integer" whatever its "type" says.
    entry.type = Text(definition, definition.Find("return") ? "return" : "type");
    const LlsdValue* arguments = definition.Find("arguments");
    if (!arguments || arguments->type != LlsdType::Array) return entry;
    for (const LlsdValue& argument : arguments->arrayValue) {
        // Each argument is a map of one member: its name, holding a map with its "type".
        if (argument.type != LlsdType::Map || argument.mapValue.empty()) continue;
        // The test above rules out an empty map, so taking the first member is valid here.
        const auto& [argName, argValue] = *argument.mapValue.begin();
        entry.argumentNames.push_back(argName);
        // Pushed even when the type is missing, as an empty text. Together with the skip above,
        // which drops name and type alike, this keeps index i the same argument in both vectors.
        entry.argumentTypes.push_back(Text(argValue, "type"));
    }
    return entry;
}

// Reads a syntax document into the result's version and sections. False with the error set when
// the text is not LLSD or gives no definition at all.
bool ReadSyntaxDocument(const std::string& text, ScriptSyntax& syntax) {
    LlsdValue doc;
    // When the text does not parse, the version and the sections are left as they were.
    if (!ParseCapabilityLlsd(text, doc, syntax.error)) return false;
    syntax.version = 0;
    if (const LlsdValue* v = doc.Find("llsd-lsl-syntax-version"))
        syntax.version = static_cast<int32_t>(v->AsInteger());
    // Paired by index with the names below: the order of both arrays must match, and a new section
    // needs a place in each as well as a higher loop bound.
    SyntaxSection* sections[] = {&syntax.controls, &syntax.types, &syntax.constants, &syntax.events,
                                 &syntax.functions};
    const char* names[] = {"controls", "types", "constants", "events", "functions"};
    for (int i = 0; i < 5; ++i) {
        // Cleared here because ParseSyntaxSection only adds, and leaves its output untouched when
        // the document lacks the section.
        sections[i]->clear();
        ParseSyntaxSection(doc.Find(names[i]), *sections[i]);
    }
    // One filled section is enough: a document that gives functions and nothing else is accepted.
    for (SyntaxSection* s : sections) {
        if (!s->empty()) return true;
    }
    syntax.error = "no definitions found in response";
    return false;
}

}  // namespace

Uuid FetchLslSyntaxId(const std::string& simulatorFeaturesUrl, std::string& error) {
    // Cleared first so that text left by an earlier call is not taken for this one's failure.
    error.clear();
    if (simulatorFeaturesUrl.empty()) {
        error = "SimulatorFeatures capability not offered";
        return Uuid{};
    }
    LlsdValue features;
    if (!ReadCapabilityReply(HttpGet(simulatorFeaturesUrl), features, error)) return Uuid{};
    const LlsdValue* id = features.Find("LSLSyntaxId");
    if (!id) {
        error = "region advertises no LSLSyntaxId";
        return Uuid{};
    }
    return Uuid::FromString(id->AsString());
}

// The id is part of the file name, so a region with another syntax id misses the cache instead of
// reading definitions that belong to a different set.
std::string SyntaxCachePath(const std::string& cacheFolder, const Uuid& syntaxId) {
    return (std::filesystem::path(cacheFolder) / ("lsl_syntax_" + syntaxId.ToString() + ".xml"))
        .string();
}

std::string ReadSyntaxCacheFile(const std::string& path) {
    // Binary mode keeps line ends untranslated, so the parser sees the bytes as they are stored.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ParseSyntaxSection(const LlsdValue* section, SyntaxSection& out) {
    if (!section || section->type != LlsdType::Map) return;
    for (const auto& [name, definition] : section->mapValue)
        out[name] = ReadEntry(name, definition);
}

ScriptSyntax LoadScriptSyntax(const std::string& lslSyntaxUrl, const Uuid& syntaxId,
                              const std::string& cacheFolder) {
    ScriptSyntax syntax;
    syntax.syntaxId = syntaxId;
    // A null id is what a failed FetchLslSyntaxId returns. Stopping here keeps it from naming a
    // cache file or starting a download.
    if (syntaxId.IsNull()) {
        syntax.error = "no syntax id";
        return syntax;
    }
    // An empty path stands for "no cache" and is tested again before the write below.
    const std::string cachePath =
        cacheFolder.empty() ? std::string() : SyntaxCachePath(cacheFolder, syntaxId);
    bool fromCache = false;
    if (!cachePath.empty()) {
        std::string cached = ReadSyntaxCacheFile(cachePath);
        // A damaged cache file must not disable highlighting for good: one that does not read as
        // a syntax document is fetched again and replaced below.
        fromCache = !cached.empty() && ReadSyntaxDocument(cached, syntax);
        // A rejected cache file is not a failure of the load, so its error text must not reach the
        // caller.
        syntax.error.clear();
    }
    std::string downloaded;
    if (!fromCache) {
        // Starts over because the rejected cache text may have left something behind: a document
        // with a version but no definitions has already set the version. The id has to be put back
        // afterwards.
        syntax = ScriptSyntax{};
        syntax.syntaxId = syntaxId;
        if (lslSyntaxUrl.empty()) {
            syntax.error = "LSLSyntax capability not offered";
            return syntax;
        }
        HttpResponse response = HttpGet(lslSyntaxUrl);
        if (!CheckCapabilityReply(response, syntax.error)) return syntax;
        // The raw text is kept apart from the parsed result because it is what goes into the cache
        // file.
        downloaded = std::move(response.body);
        if (!ReadSyntaxDocument(downloaded, syntax)) return syntax;
    }
    syntax.ok = true;
    // Reached only after the download has parsed and given definitions, so an unusable reply does
    // not overwrite the cache file.
    if (!fromCache && !cachePath.empty()) {
        // A cache that cannot be written costs a download next time; the load has still succeeded.
        std::string ignored;
        CreatePrivateFolders(cacheFolder);
        WriteFileAtomic(cachePath, downloaded, ignored);
    }
    std::cout << "[ScriptSyntax] " << (fromCache ? "loaded cached" : "fetched") << " definitions v"
              << syntax.version << ": " << syntax.functions.size() << " functions, "
              << syntax.constants.size() << " constants, " << syntax.events.size() << " events, "
              << syntax.controls.size() << " controls, " << syntax.types.size() << " types"
              << std::endl;
    return syntax;
}

}  // namespace kt

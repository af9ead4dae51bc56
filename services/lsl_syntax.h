#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/llsd.h"
#include "core/uuid.h"

namespace kt {

// One definition of the script language: a control word, type, constant, event or function.
struct SyntaxEntry {
    std::string name;
    std::string tooltip;
    std::string type;  // "return" when the definition has one, else "type"
    std::string value;
    bool deprecated = false;
    bool godMode = false;
    std::vector<std::string> argumentNames;
    std::vector<std::string> argumentTypes;  // in step with argumentNames
};

using SyntaxSection = std::map<std::string, SyntaxEntry>;

struct ScriptSyntax {
    bool ok = false;  // a document was read and one of the sections gave an entry
    std::string error;
    Uuid syntaxId;
    int32_t version = 0;
    SyntaxSection controls;
    SyntaxSection types;
    SyntaxSection constants;
    SyntaxSection events;
    SyntaxSection functions;
};

// The region's syntax id from the SimulatorFeatures capability; the null id with `error` set on
// failure (a malformed id text gives the null id with an empty error). Blocking; any thread.
Uuid FetchLslSyntaxId(const std::string& simulatorFeaturesUrl, std::string& error);

// Loads the definitions for the syntax id: from "lsl_syntax_<id>.xml" in the cache folder when it
// holds a usable document, else from the LSLSyntax capability, after which the cache file is
// written anew through a temporary file. A cached file that does not parse or holds no
// definitions is fetched again and replaced. An empty cache folder means no cache at all.
// Blocking; any thread, one load at a time per cache folder.
ScriptSyntax LoadScriptSyntax(const std::string& lslSyntaxUrl, const Uuid& syntaxId,
                              const std::string& cacheFolder);

std::string SyntaxCachePath(const std::string& cacheFolder, const Uuid& syntaxId);

// The whole file, or empty when it cannot be opened.
std::string ReadSyntaxCacheFile(const std::string& path);

// Adds every definition of a section map (null, or not a Map: nothing) to `out`.
void ParseSyntaxSection(const LlsdValue* section, SyntaxSection& out);

}  // namespace kt

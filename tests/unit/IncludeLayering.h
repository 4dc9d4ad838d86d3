#pragma once
// The directions the sources' #include lines may take between folders, and
// a checker that reads a source tree against them. The table is in
// IncludeLayering.cpp; docs/ARCHITECTURE.md draws the same map.
//
// A folder's layer is its path under the root, down to a subsystem of the
// network library ("netlib/http") or a tool ("tools/update-site"); files at
// netlib's top are the layer "netlib". Every layer may include its own
// files. Quoted includes are read; a name without a project folder in front
// is the including file's neighbour. Tests and fuzz targets are not checked:
// they reach whatever they test.

#include <string>
#include <vector>

struct IncludeViolation {
    std::string file; // relative to the root
    int line = 0;     // 0: the file's folder has no rule
    std::string target;
};

// The layer of a path relative to the root.
std::string IncludeLayerOf(const std::string& path);
// Whether a file of the tree may include target (both relative to the root).
// False for a file whose layer has no rule.
bool IncludeAllowed(const std::string& from, const std::string& target);
// Every include under root that breaks the table, and every checked source
// file in a folder the table does not know, in path and line order.
std::vector<IncludeViolation> CheckIncludeLayering(const std::string& root);

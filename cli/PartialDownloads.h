#pragma once
// What the engine found of an earlier run when it asks whether to resume:
// each file of the job with a part and its record in the folder
// (FindPartialDownloads), said in one line.

#include "service/DlFrontEnd.h"

#include <string>
#include <vector>

// "NAME, x of y" for each (terminal-safe), at most kNamedParts of them and
// then "and n more"; empty for none.
std::string DescribePartialDownloads(const std::vector<PartialDownload>& parts);
constexpr size_t kNamedParts = 3;

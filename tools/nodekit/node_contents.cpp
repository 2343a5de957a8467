/*
 * Builds a planned Q bag's bytes, and filters and splits what was read back. Splitting goes in
 * steps: text is cut at CRs, the lines are grouped into messages, and route lines are dropped
 * last, so both message views come from one grouping. No state is kept between calls.
 */
#include "nodekit/node_contents.h"

#include <algorithm>
#include <utility>

#include "route/route_line.h"

namespace zem::nodekit {

namespace {

// The CR-ended lines of an unsqueezed bag.
std::vector<std::string> linesOf(const std::string& unsqueezed) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = unsqueezed.find('\r'); at != std::string::npos;
       at = unsqueezed.find('\r', start)) {
    lines.push_back(unsqueezed.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

}  // namespace

std::string QBagPlan::unsqueezed() const {
  return bagkit::buildBag(key, header, firstNumber, messages);
}

// The pointer leads into `tree`, so it holds only while that tree's `qbags` is left unchanged.
const FoundQBag* findQBag(const TreeContents& tree, const std::string& where) {
  for (const FoundQBag& qbag : tree.qbags) {
    if (qbag.where == where) return &qbag;
  }
  return nullptr;
}

TreeContents withoutQBags(const TreeContents& tree, const std::vector<std::string>& places) {
  const auto named = [&places](const std::string& text) {
    return std::any_of(places.begin(), places.end(), [&text](const std::string& place) {
      return text.find(place) != std::string::npos;
    });
  };
  const auto within = [&places](const std::string& where) {
    return std::any_of(places.begin(), places.end(), [&where](const std::string& place) {
      // The added slash keeps a place from matching longer names: "G1" covers "G1/Q1.001" but not
      // "G12/Q1.001".
      return where == place || where.rfind(place + "/", 0) == 0;
    });
  };
  TreeContents kept;
  for (const FoundQBag& qbag : tree.qbags) {
    if (!within(qbag.where)) kept.qbags.push_back(qbag);
  }
  for (const std::string& problem : tree.problems) {
    if (!named(problem)) kept.problems.push_back(problem);
  }
  return kept;
}

std::vector<std::vector<std::string>> messageLinesOf(const std::string& unsqueezed) {
  std::vector<std::vector<std::string>> messages;
  const std::vector<std::string> lines = linesOf(unsqueezed);
  std::vector<std::string> current;
  for (size_t i = 2; i < lines.size(); ++i) {
    current.push_back(lines[i]);
    if (!lines[i].empty() && lines[i][0] == '\x13') {
      messages.push_back(std::move(current));
      // A moved-from vector has no promised contents, so it is emptied before the next message.
      current.clear();
    }
  }
  // Lines after the last 13h line still make a message, so an unfinished one shows up in
  // comparisons.
  if (!current.empty()) messages.push_back(std::move(current));
  return messages;
}

std::vector<std::string> messagesOf(const std::string& unsqueezed) {
  std::vector<std::string> messages;
  for (const std::vector<std::string>& lines : messageLinesOf(unsqueezed)) {
    std::string body;
    for (const std::string& line : lines) {
      // A message of route lines alone stays as an empty text, keeping indexes equal to those of
      // messageLinesOf.
      if (routeTextOf(line)) continue;
      body += line;
      body += '\r';
    }
    messages.push_back(std::move(body));
  }
  return messages;
}

}  // namespace zem::nodekit

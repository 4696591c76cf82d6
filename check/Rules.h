// The rules, each a function over the context (check/Rules*.cpp); the table in Rules.cpp.
#pragma once
#include "check/Context.h"

namespace check {

void RuleFields(Context& c);
void RuleFlags(Context& c);
void RuleDetect(Context& c);
void RuleDelayed(Context& c);
void RuleThreads(Context& c);
void RuleStop(Context& c);
void RulePassthrough(Context& c);
void RuleFulltext(Context& c);
void RuleWide(Context& c);
void RuleReuse(Context& c);
void RuleNames(Context& c);
void RuleState(Context& c);
void RuleSet(Context& c);
void RuleCompare(Context& c);
void RuleFind(Context& c);

// The rule that runs in the caller, after the others, as each build of the plugin needs
// the evaluation program of its width.
inline constexpr char BuildsRule[] = "builds";
RuleReport RuleBuilds(const CheckRequest& request, void* stopEvent = nullptr);
// The selected rules that run where the plugin is loaded (all but `builds`), and whether
// `builds` is selected.
std::vector<std::string> SelectedHere(const std::vector<std::string>& rules);
bool BuildsSelected(const std::vector<std::string>& rules);

}  // namespace check

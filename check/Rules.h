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

}  // namespace check

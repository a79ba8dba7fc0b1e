/*
 * Supplies the component's fixed release-date text; the setter ignores its argument.
 */
#include "engine/web/isapi/TDXComponent.h"

namespace bv::isapi {

std::string TDXComponent::GetReleaseDate() const { return "2005-01-15"; }

void TDXComponent::SetReleaseDate(std::string_view) {}

}  // namespace bv::isapi

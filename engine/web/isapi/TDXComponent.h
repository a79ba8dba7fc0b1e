// TDXComponent: base of the extension-host components (TDXISAPI, TDXDLLManager,
// TDXHTTPHeaderTools). It owns one TDXCritical that derived components use as their
// lock, and carries the library's release date.
//
// Owner: whoever creates the derived component; the lock lives as long as it.
#pragma once

#include <string>
#include <string_view>

#include "engine/web/isapi/TDXCritical.h"

namespace bv::isapi {

class TDXComponent {
 public:
  TDXComponent() = default;
  virtual ~TDXComponent() = default;
  TDXComponent(const TDXComponent&) = delete;
  TDXComponent& operator=(const TDXComponent&) = delete;

  // Always "2005-01-15"; writing it changes nothing.
  std::string GetReleaseDate() const;
  void SetReleaseDate(std::string_view value);

 protected:
  TDXCritical& Lock() const { return critical_; }

 private:
  mutable TDXCritical critical_;
};

}  // namespace bv::isapi

#include "installer/log/function_name.h"

#include <gtest/gtest.h>

namespace installer::log {
namespace {

TEST(FunctionName, KeepsTheQualifiedNameAndTemplateArgumentsOnly) {
  struct Case {
    const char* symbol;
    const char* name;
  } cases[] = {
      // installer::releaseFile(std::vector<...> const&, std::string const&)
      {"_ZN9installer11releaseFileERKSt6vectorINS_9TreeEntryESaIS1_EERKNSt7__cxx1112basic_"
       "stringIcSt"
       "11char_traitsIcESaIcEEE",
       "installer::releaseFile"},
      {"_ZN9installer11releaseFileERKSt6vectorINS_9TreeEntryESaIS1_EERKNSt7__cxx1112basic_"
       "stringIcSt"
       "11char_traitsIcESaIcEEE.constprop.0.isra.0",
       "installer::releaseFile"},
      {"_ZN9installer11releaseFileERKSt6vectorINS_9TreeEntryESaIS1_EERKNSt7__cxx1112basic_"
       "stringIcSt"
       "11char_traitsIcESaIcEEE.cold",
       "installer::releaseFile"},
      {"_ZN9installer12_GLOBAL__N_19timestampEi", "installer::(anonymous namespace)::timestamp"},
      {"_ZNK9installer9PatchTree8readFileESt17basic_string_viewIcSt11char_traitsIcEE",
       "installer::PatchTree::readFile"},
      // void installer::log::Logger::Error<char [5], installer::Error>(...): no return type
      {"_ZN9installer3log6Logger5ErrorIJA5_cNS_5ErrorEEEEvSt17basic_string_viewIcSt11char_"
       "traitsIcEE"
       "DpRKT_",
       "installer::log::Logger::Error<char [5], installer::Error>"},
      {"_ZN9installer4makeIiEESt6vectorIT_SaIS2_EEv", "installer::make<int>"},
      {"_ZSt12construct_atIcJRKcEEDTgsnwcvPvLi0E_T_pispcl7declvalIT0_EEEEPS3_DpOS4_",
       "std::construct_at<char, char const&>"},
      {"_ZN9installer4useTB5cxx11Ei", "installer::useT[abi:cxx11]"},
      {"_ZZN9installer1fEvENKUliE_clEi", "installer::f()::{lambda(int)#1}::operator()"},
      {"_ZN9installerlsERSoRKNS_5ErrorE", "installer::operator<<"},
      {"_ZN9installerltIiEEbRKSt6vectorIT_SaIS2_EERKS2_", "installer::operator< <int>"},
      {"_ZNK9installer1CcvbEv", "installer::C::operator bool"},
      {"_ZN9installer1CnwEm", "installer::C::operator new"},
      {"main", "main"},
      {"main.cold", "main"},
      {"__libc_start_main", "__libc_start_main"},
      {"coloured", "coloured"},  // the bare name the line information gives
      {"_Zgarbage", "_Zgarbage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, functionName(c.symbol)) << c.symbol;
  }
}

}  // namespace
}  // namespace installer::log

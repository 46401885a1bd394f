// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the demo peers' log shows of a Trellink that bridges them: the plan
// asked for and pushed to the simulator, and traffic both ways after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/DemoPeers.h"

namespace trellink {

class TDemoTraffic {
 public:
  void Add(std::string_view Line) { FLines.emplace_back(Line); }

  bool PlanRequested() const { return Has(std::string(DemoRocReceived) + "<model cmd=\"plan\""); }

  // The simulator commands of the plan that have not arrived: one per switch
  // and signal, two per locomotive.
  std::vector<std::string> MissingFromPlan() const {
    std::vector<std::string> expected;
    const TDemoLayout layout = DemoLayout();
    for (const auto& item : layout.Switches)
      expected.push_back("305;" + item.Id + ";");
    for (const auto& item : layout.Signals)
      expected.push_back("402;" + item.Id + ";");
    for (const auto& item : layout.Locos) {
      expected.push_back("371;" + item.Id + ";0;");
      expected.push_back("381;" + item.Id + ";");
    }
    std::vector<std::string> missing;
    for (const std::string& command : expected)
      if (!Has(std::string(DemoSimReceived) + command))
        missing.push_back(command);
    return missing;
  }

  // Rocrail to the simulator: an F1 press in Rocrail became command 271.
  bool RocToSimulator() const { return Has(std::string(DemoSimReceived) + "271;"); }
  // ... and was switched off again in Rocrail.
  bool F1Reset() const { return Has(std::string(DemoRocReceived) + "<fn id=\""); }
  // The simulator to Rocrail: a section reported by the simulator.
  bool SimulatorToRoc() const { return Has(std::string(DemoRocReceived) + "<fb id=\""); }

  bool Complete() const {
    return PlanRequested() && MissingFromPlan().empty() && RocToSimulator() && F1Reset() &&
           SimulatorToRoc();
  }

  // For a failure message: what was seen, in short.
  std::string Summary() const {
    std::string text = "plan requested: " + std::string(PlanRequested() ? "yes" : "no") +
                       "; missing from the plan:";
    for (const std::string& command : MissingFromPlan())
      text += " " + command;
    text += "; Rocrail to simulator: " + std::string(RocToSimulator() ? "yes" : "no") +
            "; F1 reset: " + (F1Reset() ? "yes" : "no") +
            "; simulator to Rocrail: " + (SimulatorToRoc() ? "yes" : "no") + "; " +
            std::to_string(FLines.size()) + " lines";
    return text;
  }

 private:
  bool Has(const std::string& Start) const {
    for (const std::string& line : FLines)
      if (line.starts_with(Start))
        return true;
    return false;
  }

  std::vector<std::string> FLines;
};

} // namespace trellink

#pragma once
// Builds small IGES files for the tests: one start card, the global section, two directory cards
// per entity and its parameter record cut into 64-column cards. Entity k (from 0) gets the
// directory sequence number 2k + 1, which is what parameters use to point at it.

#include <cstdio>
#include <string>
#include <vector>

namespace iges_test {

struct TestEntity {
  int type = 0;
  std::string params;  // after the type number, without the record delimiter
  int form = 0;
  int transform = 0;   // directory pointer of a matrix, 0 for none
  std::string status = "00000000";
  int colour = 0;
  std::string label;
};

inline int de(int k) { return 2 * k + 1; }

inline std::string card(std::string data, char section, int sequence) {
  data.resize(72, ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "%c%7d", section, sequence);
  return data + tail + "\n";
}

inline std::string field(const std::string& text) {
  std::string f(8 - std::min<std::size_t>(text.size(), 8), ' ');
  return f + text.substr(0, 8);
}

inline std::string global_of(const std::string& units_flag = "2", const std::string& units_name = "2HMM") {
  return "1H,,1H;,4Htest,8Hpart.igs,4Htest,4Htest,32,38,6,308,15,4Htest,1.0," + units_flag + "," + units_name +
         ",1,0.01,13H250101.120000,1e-06,100.0,,,11,0;";
}

inline std::string iges_file(const std::vector<TestEntity>& entities, const std::string& global = global_of()) {
  std::string out = card("test file", 'S', 1);
  int g = 0;
  for (std::size_t i = 0; i < global.size(); i += 72) out += card(global.substr(i, 72), 'G', ++g);
  std::string parameters;
  int p = 0;
  std::vector<int> first_card;
  std::vector<int> card_count;
  for (std::size_t k = 0; k < entities.size(); ++k) {
    const std::string record = std::to_string(entities[k].type) + "," + entities[k].params + ";";
    first_card.push_back(p + 1);
    int cards = 0;
    for (std::size_t i = 0; i < record.size(); i += 64) {
      std::string data = record.substr(i, 64);
      data.resize(64, ' ');
      data += field(std::to_string(de(static_cast<int>(k))));
      parameters += card(data, 'P', ++p);
      ++cards;
    }
    card_count.push_back(cards);
  }
  int d = 0;
  for (std::size_t k = 0; k < entities.size(); ++k) {
    const TestEntity& e = entities[k];
    const std::string type = std::to_string(e.type);
    out += card(field(type) + field(std::to_string(first_card[k])) + field("0") + field("0") + field("0") +
                    field("0") + field(std::to_string(e.transform)) + field("0") + field(e.status),
                'D', ++d);
    out += card(field(type) + field("0") + field(std::to_string(e.colour)) + field(std::to_string(card_count[k])) +
                    field(std::to_string(e.form)) + field("") + field("") + field(e.label) + field("0"),
                'D', ++d);
  }
  out += parameters;
  char terminate[73];
  std::snprintf(terminate, sizeof terminate, "S%7dG%7dD%7dP%7d", 1, g, d, p);
  out += card(terminate, 'T', 1);
  return out;
}

}  // namespace iges_test

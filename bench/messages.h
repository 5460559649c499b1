#pragma once

// The messages the receivers benchmarks type: 100 code points of each script.

#include <string>
#include <vector>

namespace chatglot::bench {

struct Message {
  const char* name;
  std::string text;
};

inline const std::vector<Message>& messages() {
  static const std::vector<Message> all = {
      {"ascii", "Meet at the bridge (north side) at 9:30, bring 2 med-kits & ammo; don't be late! [team #1] ok? yes!!"},
      {"cyrillic", "Встречаемся у моста в девять тридцать, берите аптечки и патроны; не опаздывайте! Команда один, ясно?"},
      {"japanese",
       "今夜九時半に北側の橋で集合しよう。救急箱と弾薬を二つずつ持ってきてね。遅れないように！第一班の皆さん、準備はいいですか？"
       "返事を待っています。明日の大会も頑張ろう、勝てば賞金が出る。よろしくお願いします"},
      {"latin1-emoji", "À bientôt, Ærøskøbing! Größe Straße, Ñandú, Çà et là: Ü Ö Ä ÉÈÊ ÎÏ ÔË ß 😀👍🎉🔥 fin ÅØ ÿ ¿sí? ¡olé! ñüé"},
  };
  return all;
}

}  // namespace chatglot::bench

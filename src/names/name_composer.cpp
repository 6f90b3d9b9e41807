#include "names/name_composer.h"

namespace titlomat {

std::string compose_name(RandomSource& source) {
    const std::string_view first = first_words[draw_index(source, first_words.size())];
    const std::string_view second = second_words[draw_index(source, second_words.size())];
    std::string name;
    name.reserve(first.size() + 1 + second.size());
    name.append(first).append(" ").append(second);
    return name;
}

}  // namespace titlomat

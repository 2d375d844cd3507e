// Writes the fuzzer's generated seeds: documents of ours as our writer makes them, random ones
// whose ids carry what is hardest to escape, and a few of the shapes a real file has.
//   zet_fuzz_seeds DIR COUNT

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "tests/native/RandomMapping.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zet_fuzz_seeds DIR COUNT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    zet::classification::RandomIds ids(1);
    for (int i = 0; i < count; ++i) {
        zet::classification::Mapping mapping = zet::classification::randomMapping(ids);
        if (i == 0) {
            mapping = {};
        }
        std::ofstream out(dir + "/generated-" + std::to_string(i) + ".xml", std::ios::binary);
        if (!zet::classification::XmlDocument(mapping).boWrite(out)) {
            return 1;
        }
    }
    return 0;
}

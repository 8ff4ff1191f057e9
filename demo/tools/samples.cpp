// quillondemo_samples: writes the demo's sample data.
//
//   quillondemo_samples --studies OUTDIR   the sample archive's studies, one path per line
//   quillondemo_samples --send-file OUT    the file the form's "Start StoreSCU" sends
#include <cstring>
#include <iostream>

#include "demo/tools/SampleStudies.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "--studies") != 0 && std::strcmp(argv[1], "--send-file") != 0)) {
    std::cerr << "usage: quillondemo_samples --studies OUTDIR | --send-file OUT.dcm\n";
    return 2;
  }
  if (std::strcmp(argv[1], "--send-file") == 0) {
    std::string error;
    if (!samples::WriteSendFile(argv[2], &error)) {
      std::cerr << "quillondemo_samples: " << error << "\n";
      return 1;
    }
    return 0;
  }
  try {
    for (const std::string& f : samples::WriteSampleStudies(argv[2]).Files()) std::cout << f << "\n";
  } catch (const std::exception& e) {
    std::cerr << "quillondemo_samples: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// GL program texts under glprogs/: the first byte picks a row of the
// program table (the interaction vertex program's text is also read for its
// colour convention), the rest is that row's file, cut into its program and
// handed to a recording GL table as the loader does on a real context. The
// second byte picks whether the driver refuses the program, so the error
// report's position handling runs too.

#include "FuzzSupport.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "support/RecordingGLDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    if (size < 2 || size > (1 << 18)) {
        return 0;
    }
    int fixedRows = 0;
    while (fixedRows < MAX_ARB_PROGRAMS && progs[fixedRows].name[0] != '\0') {
        fixedRows++;
    }
    const int row = data[0] % fixedRows;
    const std::string path = std::string("glprogs/") + progs[row].name;
    services.files.files[path].assign(reinterpret_cast<const char*>(data + 2), size - 2);
    {
        koRecordingGLDispatch gl;
        gl.SetCountOnly(true);
        SetRecordedGLConfig(64, 64);
        glConfig.isInitialized = true;
        glConfig.vertexProgramAvailable = true;
        glConfig.fragmentProgramAvailable = true;
        if (data[1] & 1) {
            gl.errors.push_back(GL_INVALID_OPERATION);
            gl.integers[GL_PROGRAM_ERROR_POSITION_ARB] = static_cast<int>(data[1]) * 7 - 300;
            gl.strings[GL_PROGRAM_ERROR_STRING_ARB] = "line 1: error";
        }
        R_LoadARBProgram(row);
    }
    glConfig.isInitialized = false;
    services.files.files.erase(path);
    FuzzForgetOutput();
    return 0;
}

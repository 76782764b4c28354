// Put before the Node test programs: their getenv sees emscripten's own
// environment, which holds only defaults, so the settings they read
// (SPLINTRA_ISA, SPLINTRA_EXPECT_ISA) are copied in from Node's. Written for
// the optimiser's older JavaScript parser.
Module.preRun = [function () {
  Object.keys(process.env).forEach(function (name) {
    if (name.indexOf('SPLINTRA_') === 0) ENV[name] = process.env[name];
  });
}];

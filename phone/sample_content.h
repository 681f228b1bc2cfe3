// The sample a fresh virtual phone holds, so that applications and the
// command-line tool find something plausible on it: folders of pictures,
// ringtones and java applications as small generated files, and some seems.
#pragma once

class PhoneStorage;

// Writes the sample into `storage` (files replace any of the same path).
void PhoneSample_Fill(PhoneStorage& storage);

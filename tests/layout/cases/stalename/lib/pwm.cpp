// pwm_Finish() is named here in a comment only, which declares nothing.
void pwm_Start(unsigned mask) {}
void pwm_Stop() {}
